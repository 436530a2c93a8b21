// GameTime and the records it holds, as the reader sees them: unpack and visit_fields from their
// field lists (game_time_fields.hpp).

#include "fenwhistle_dat/file_type/game_time.hpp"

#include "file_type/game_time_fields.hpp"
#include "file_type/record_macro.hpp"

namespace fenwhistle_dat {

FENWHISTLE_RECORD_READING(TimeOfDay)
FENWHISTLE_RECORD_READING(Season)
FENWHISTLE_RECORD_READING(GameTime)

}  // namespace fenwhistle_dat
