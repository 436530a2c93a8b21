// Whether the header fits the file it heads.

#include "fenwhistle_dat/header_fit.hpp"

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat {
namespace {

// Compares the sizes and offsets a header declares with the real file length. Each contradiction
// becomes a kind plus a readable message, and a second function joins those messages into one
// text. Misfits are returned as data, so the caller decides what they mean.
std::string bytes_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

// Returns at most three misfits, one per if chain, in the order file size, block size, root
// offset; empty when none is found.
std::vector<HeaderMisfit> check_header_fit(const DatHeader& header, std::uint64_t length) {
  using Kind = HeaderMisfit::Kind;
  std::vector<HeaderMisfit> out;
  const std::uint64_t declared = header.file_size;
  if (length < declared) {
    out.push_back({Kind::Truncated, "it is truncated: the header says " + bytes_text(declared) + ", the file has " +
                                        std::to_string(length)});
  } else if (length > declared) {
    out.push_back({Kind::Longer, "the header says " + bytes_text(declared) + ", the file has " + std::to_string(length)});
  }
  // A block exactly as large as its link is refused too, as nothing would remain for data.
  if (header.block_size <= format::kBlockLinkSize) {
    out.push_back({Kind::BlockSizeNoRoom,
                   "its block size " + std::to_string(header.block_size) + " leaves no room for data"});
  } else if (header.block_size > length) {
    out.push_back({Kind::BlockSizeTooLarge, "its block size " + std::to_string(header.block_size) +
                                                " is larger than the file (" + bytes_text(length) + ")"});
  }
  // A root offset of 0 passes both tests. With a length of 5000, offset 5000 is reported, since
  // the last byte sits at 4999.
  if (header.root_offset != 0 && header.root_offset < format::kLeadingBytes) {
    out.push_back({Kind::RootInLeadingBytes, "its root directory node offset " + std::to_string(header.root_offset) +
                                                 " lies inside the " + std::to_string(format::kLeadingBytes) +
                                                 " leading bytes (zero filler and header)"});
  } else if (header.root_offset != 0 && header.root_offset >= length) {
    out.push_back({Kind::RootPastEnd, "its root directory node offset " + std::to_string(header.root_offset) +
                                          " lies past the end of the file (" + bytes_text(length) + ")"});
  }
  return out;
}

// An empty list gives an empty string.
std::string describe_misfits(const std::vector<HeaderMisfit>& misfits) {
  std::string out;
  for (const HeaderMisfit& m : misfits) {
    if (!out.empty()) out += "; ";
    out += m.message;
  }
  return out;
}

}  // namespace fenwhistle_dat
