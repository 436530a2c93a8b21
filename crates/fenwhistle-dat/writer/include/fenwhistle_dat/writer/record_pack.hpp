#pragma once

// Writing records. Every record (Region and the records it holds, GameTime and its own) declares
// `pack`, which appends it to a ByteWriter; the writer defines them, so a program that packs records
// links fenwhistle_dat::writer. This header brings what packing needs, and pack_region.

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

/// Packs a Region into a fresh buffer starting at position 0 (the form stored in an archive).
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT Bytes pack_region(const Region& region);

}  // namespace fenwhistle_dat
