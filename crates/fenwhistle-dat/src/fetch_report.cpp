// The plain-words line of a FetchReport.

#include "fenwhistle_dat/fetch_report.hpp"

namespace fenwhistle_dat {

std::string FetchReport::describe() const {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += "; ";
    out += part;
  };
  if (missing_at_chain_end != 0) {
    add("its block chain ends with " + std::to_string(missing_at_chain_end) +
        " bytes still missing (read on from the last block)");
  }
  if (links_loop) add("its block chain's links loop back to a block already read");
  if (short_decode) {
    add("its compressed data decodes to " + std::to_string(decoded_size) + " of the " +
        std::to_string(declared_size) + " bytes it declares");
  }
  return out;
}

}  // namespace fenwhistle_dat
