#pragma once

// GoogleTest shows the library's error values in their own text forms when an assertion fails.

#include <ostream>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat {

inline void PrintTo(const IoError& error, std::ostream* os) { *os << debug_string(error); }
inline void PrintTo(const DecodeError& error, std::ostream* os) { *os << to_string(error); }
inline void PrintTo(const DatError& error, std::ostream* os) { *os << debug_string(error); }

}  // namespace fenwhistle_dat
