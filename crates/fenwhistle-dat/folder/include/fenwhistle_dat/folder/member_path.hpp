#pragma once

// Where a file of the archive lives in its extracted folder: <type as 2 hex digits>/<id as 8 hex
// digits>.bin, upper case (file 0x13000001 is 13/13000001.bin), and back from such a path to the id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fenwhistle_dat::folder {

/// How strictly a name is read back: exactly as member_file_name writes it, or with hex digits in
/// either case (a folder edited by hand).
enum class Spelling : std::uint8_t { Exact, AnyCase };

/// "13" for type 0x13.
[[nodiscard]] std::string type_folder_name(std::uint32_t type);
/// "13000001.bin" for file 0x13000001.
[[nodiscard]] std::string member_file_name(std::uint32_t id);
/// "13/13000001.bin" for file 0x13000001, relative to the folder.
[[nodiscard]] std::filesystem::path member_path(std::uint32_t id);

/// The type a folder name stands for: two hex digits.
[[nodiscard]] std::optional<std::uint32_t> type_of_folder_name(std::string_view name,
                                                               Spelling spelling = Spelling::Exact);
/// The id a file name stands for: eight hex digits and ".bin".
[[nodiscard]] std::optional<std::uint32_t> id_of_file_name(std::string_view name, Spelling spelling = Spelling::Exact);
/// The id of a relative member path "TT/IIIIIIII.bin" whose folder is the id's type.
[[nodiscard]] std::optional<std::uint32_t> id_of_member_path(const std::filesystem::path& relative,
                                                             Spelling spelling = Spelling::Exact);

}  // namespace fenwhistle_dat::folder
