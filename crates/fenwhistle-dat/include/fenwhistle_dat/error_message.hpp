#pragma once

// The errors as people read them: one plain line saying what failed, naming the archive and the file
// id (in hex) where one is involved. No backtrace, no source position, no terminal escapes; the
// structured forms (debug_string, to_string) stay what they are for whoever asks for them.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// A file id as every message writes it: "0x" and 8 upper-case hexadecimal digits, e.g. 0x13000001.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string id_text(std::uint32_t id);

/// One line for people, e.g. `cannot open "missing.dat": No such file or directory` or
/// `no file 0x13000009 in "s.dat"`. `archive` is the archive the failed operation read; when it is
/// empty the line says "the archive". An operating-system error ends with its strerror text.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string error_message(const DatError& error, const std::filesystem::path& archive = {});

/// The same for a failed fetch of file `id` from `archive`: `cannot read file 0x06000010 from "d.dat":
/// <reason>`, or `no file 0x06000010 in "d.dat"` when the archive does not hold it.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string error_message(const DatError& error, const std::filesystem::path& archive, std::uint32_t id);

/// One line for a field reader's or record decoder's error, e.g. `the data ends early, in field
/// 'magic' of DatHeader`.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string error_message(const DecodeError& error);

/// Writes error_message(error): `std::cerr << result.error()` prints the one plain line.
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const DatError& error);
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const DecodeError& error);

}  // namespace fenwhistle_dat
