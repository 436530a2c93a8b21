#pragma once

// Facts of the portal archive format, in one place.

#include <cstddef>
#include <cstdint>

namespace fenwhistle_dat::format {

/// The archive header starts at this byte of the file; nothing before it is read.
inline constexpr std::uint64_t kHeaderOffset = 320;
/// The header is 80 bytes: 15 u32 fields, the 16-byte version string, one more u32.
inline constexpr std::uint64_t kHeaderSize = 80;
/// Bytes before the data area: the zero filler and the header. No chain may use them.
inline constexpr std::uint64_t kLeadingBytes = kHeaderOffset + kHeaderSize;
/// Length of the raw version string inside the header.
inline constexpr std::size_t kVersionStringSize = 16;

/// A directory node is read as a stored item of this many bytes.
inline constexpr std::uint32_t kNodeSize = 1716;
/// Child positions per node; slot 0 being 0 marks a leaf.
inline constexpr std::uint32_t kBranchSlots = 62;
/// Entry slots per node (one fewer than the branch slots).
inline constexpr std::uint32_t kMaxEntriesPerNode = 61;
/// Offset of the entry count inside the node data (after the 62 branch positions).
inline constexpr std::uint32_t kEntryCountOffset = 4 * kBranchSlots;
/// Offset of the first entry inside the node data.
inline constexpr std::uint32_t kEntriesOffset = kEntryCountOffset + 4;
/// Size of one directory entry on disk: six u32 fields.
inline constexpr std::uint32_t kEntrySize = 24;

/// Each block begins with the 4-byte position of the next block (0 ends the chain).
inline constexpr std::uint32_t kBlockLinkSize = 4;
/// The block size the archive writer uses unless told otherwise.
inline constexpr std::uint32_t kDefaultBlockSize = 1024;

/// bit_flags bit 0: the stored bytes are LRS-compressed.
inline constexpr std::uint32_t kCompressedFlag = 0x1;
/// LRS stored data begins with the 4-byte little-endian output size.
inline constexpr std::uint32_t kLrsSizePrefix = 4;
/// LRS back-references reach at most this far back (12 bits).
inline constexpr std::uint32_t kLrsMaxDistance = 4095;
/// LRS back-references copy 2 to 17 bytes.
inline constexpr std::uint32_t kLrsMinLength = 2;
inline constexpr std::uint32_t kLrsMaxLength = 17;

/// A pstring's 16-bit length of this value announces a 32-bit length after it.
inline constexpr std::uint16_t kPstringLongLength = 0xFFFF;
/// pstrings end on a multiple of this many bytes, counted from the buffer's first byte.
inline constexpr std::uint32_t kPstringAlignment = 4;

/// The file type is the top byte of a file id; Region records are type 0x13.
inline constexpr std::uint32_t kRegionFileType = 0x13;
[[nodiscard]] constexpr std::uint32_t file_type(std::uint32_t id) { return id >> 24; }

}  // namespace fenwhistle_dat::format
