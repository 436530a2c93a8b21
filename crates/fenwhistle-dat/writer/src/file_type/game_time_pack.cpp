// GameTime and the records it holds, written: pack from their field lists (game_time_fields.hpp).

#include "fenwhistle_dat/file_type/game_time.hpp"

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "file_type/game_time_fields.hpp"
#include "file_type/record_encoder.hpp"

namespace fenwhistle_dat {

FENWHISTLE_RECORD_PACKING(TimeOfDay)
FENWHISTLE_RECORD_PACKING(Season)
FENWHISTLE_RECORD_PACKING(GameTime)

}  // namespace fenwhistle_dat
