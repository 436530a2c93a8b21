#pragma once

// The benchmarks' inputs, made in the process with the project's writer. Archives go to one
// temporary folder, created on first use and removed with everything in it when the process ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"

namespace fenwhistle_bench {

using fenwhistle_dat::Bytes;

/// The temporary folder holding every archive of this run.
const std::filesystem::path& workspace();
/// Removes the temporary folder now (also done at exit); later calls to workspace() make a new one.
void remove_workspace();

/// An archive whose directory holds `entries` entries of size 0 (no data blocks), ids spread over
/// several file types. Built once per count.
const std::filesystem::path& directory_archive(std::uint32_t entries);

/// File ids of the two uncompressed files in file_archive().
inline constexpr std::uint32_t kSmallFileId = 0x06000001;  // 64 KiB
inline constexpr std::uint32_t kLargeFileId = 0x06000002;  // 4 MiB
inline constexpr std::uint32_t kSmallFileSize = 64 * 1024;
inline constexpr std::uint32_t kLargeFileSize = 4 * 1024 * 1024;

/// An archive in 1024-byte blocks holding the 64 KiB and the 4 MiB file, uncompressed, with the
/// given block placement (plus a few hundred small files so scattered blocks interleave).
const std::filesystem::path& file_archive(fenwhistle_dat::BlockPlacement placement);

/// A realistic archive: 100 000 files of types 0x01 to 0x0A and a few Regions, some compressed.
const std::filesystem::path& scan_archive();
inline constexpr std::uint32_t kScanFileCount = 100'000;
inline constexpr std::uint32_t kScanRegionCount = 6;

/// scan_archive() with the content of one file changed in place (its size kept).
const std::filesystem::path& scan_archive_edited();

}  // namespace fenwhistle_bench
