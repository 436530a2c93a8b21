// The plain-words line of a FetchReport.

#include "fenwhistle_dat/fetch_report.hpp"

#include <ostream>

namespace fenwhistle_dat {

// Joins one clause for each finding set in the report, in a fixed order, and returns an empty
// string when none is set. The stream operator asks damaged() first, so an undamaged report prints
// words instead of nothing.
std::string FetchReport::describe() const {
  std::string out;
  auto add = [&out](const std::string& part) {
    // The separator goes before each part but the first, so two parts read "a; b".
    if (!out.empty()) out += "; ";
    out += part;
  };
  using std::to_string;
  // Tests presence, not value: an offset of 0 is still reported.
  if (leading_bytes_at) {
    add("its block chain uses offset " + to_string(*leading_bytes_at) +
        ", inside the archive's 400 leading bytes (zero filler and header)");
  }
  if (node_at) add("its block chain uses offset " + to_string(*node_at) + ", inside a directory node");
  if (past_end_at) add("its block chain links to offset " + to_string(*past_end_at) + ", past the archive's end");
  if (read_past_end) add("its block chain runs past the archive's end");
  if (missing_at_chain_end != 0) {
    add("its block chain ends with " + to_string(missing_at_chain_end) +
        " bytes still missing (read on from the last block)");
  }
  if (links_loop) add("its block chain's links loop back to a block already read");
  if (reread_at) {
    add("its block chain links back into bytes it has already read (the block at offset " + to_string(*reread_at) +
        ")");
  }
  // The flag alone decides; the two sizes are not compared here.
  if (short_decode) {
    add("its compressed data decodes to " + to_string(decoded_size) + " of the " + to_string(declared_size) +
        " bytes it declares");
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const FetchReport& report) {
  return out << (report.damaged() ? report.describe() : "no damage");
}

}  // namespace fenwhistle_dat
