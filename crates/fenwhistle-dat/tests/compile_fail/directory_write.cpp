// Writing into the directory does not compile: files() is a read-only view even of a database the
// caller may modify. Built as is, the file compiles; with FENWHISTLE_COMPILE_FAIL it must not.
#include <cstdint>

#include "fenwhistle_dat/database.hpp"

std::uint32_t touch_directory(fenwhistle_dat::DatDatabase& db) {
#ifdef FENWHISTLE_COMPILE_FAIL
  db.files()[0x13000099] = fenwhistle_dat::DatFileEntry{};
#endif
  return db.files().at(0x13000099).size;
}
