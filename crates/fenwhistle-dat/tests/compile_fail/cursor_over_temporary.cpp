// A cursor over fetched bytes that die at the end of the statement does not compile. Built as is
// (over bytes that outlive the cursor), the file compiles; with FENWHISTLE_COMPILE_FAIL it must not.
#include <cstdint>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/reader.hpp"

std::uint64_t cursor_over_fetch(const fenwhistle_dat::DatDatabase& db) {
#ifdef FENWHISTLE_COMPILE_FAIL
  fenwhistle_dat::Cursor c(*db.get_file(1));
#else
  const fenwhistle_dat::Bytes kept = *db.get_file(1);
  fenwhistle_dat::Cursor c(kept);
#endif
  return c.remaining();
}
