/*
 * Maps each compression policy to its text name and back, and decides per block of data whether it
 * is stored compressed. Lookup by name tries kPolicies in order, and a miss returns the quoted
 * list of names as its error.
 */
#include "fenwhistle_dat/writer/compression_policy.hpp"

#include <array>
#include <cstddef>

#include "fenwhistle_dat/writer/lrs_encoder.hpp"

namespace fenwhistle_dat {
namespace {

constexpr std::array kPolicies = {CompressionPolicy::None, CompressionPolicy::All, CompressionPolicy::Auto};

}  // namespace

std::string_view compression_policy_name(CompressionPolicy policy) {
  switch (policy) {
    case CompressionPolicy::None: return "none";
    case CompressionPolicy::All: return "all";
    case CompressionPolicy::Auto: break;
  }
  return "auto";
}

std::expected<CompressionPolicy, std::string> compression_policy_named(std::string_view name) {
  for (const CompressionPolicy policy : kPolicies) {
    if (compression_policy_name(policy) == name) return policy;
  }
  // The names, quoted, as a message lists them: "none", "all" or "auto".
  std::string names;
  for (std::size_t i = 0; i < kPolicies.size(); ++i) {
    if (i != 0) names += i + 1 == kPolicies.size() ? " or " : ", ";
    names += '"' + std::string(compression_policy_name(kPolicies[i])) + '"';
  }
  return std::unexpected(names);
}

bool compresses(CompressionPolicy policy, std::span<const std::byte> data) {
  switch (policy) {
    case CompressionPolicy::None: return false;
    case CompressionPolicy::All: return true;
    case CompressionPolicy::Auto: break;
  }
  // Auto runs the whole encoder just to compare sizes, and a tie stays uncompressed. Eight bytes
  // without a repeat become 4 + 1 + 8 = 13, so they are stored as they are.
  return compress_lrs(data).size() < data.size();
}

}  // namespace fenwhistle_dat
