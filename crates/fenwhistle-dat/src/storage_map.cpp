// The archive's byte ranges by owner, and the cross-links among them.

#include "storage_map.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>
#include <utility>

namespace fenwhistle_dat::detail {

// The header range also keeps ranges_ non-empty, which claim() relies on when it calls back().
StorageMap::StorageMap(std::uint64_t archive_length) {
  ranges_.push_back(Range{0, std::min(kLeadingBytes, archive_length), StorageOwner::header()});
}

void StorageMap::claim(std::uint64_t start, std::uint64_t end, StorageOwner owner) {
  assert(start <= end && "a claim ends where it starts or after");
  // Only the latest range can grow: [100, 200) then [200, 300) by one owner becomes [100, 300),
  // but with another owner's claim in between they stay two ranges.
  if (ranges_.back().owner == owner && ranges_.back().end == start) {
    ranges_.back().end = end;
    return;
  }
  ranges_.push_back(Range{start, end, owner});
}

std::vector<CrossLink> StorageMap::cross_links() const {
  std::vector<Range> sorted = ranges_;
  std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) {
    return std::tie(a.start, a.end, a.owner) < std::tie(b.start, b.end, b.owner);
  });
  std::vector<CrossLink> links;
  std::map<std::pair<StorageOwner, StorageOwner>, std::size_t> index;  // a pair's place in `links`
  const Range* reach = nullptr;  // the claim seen so far that ends furthest
  for (const Range& r : sorted) {
    if (r.start == r.end) continue;
    // With A [0, 100), B [50, 80) and C [60, 120), B shares 30 bytes with A, C shares 40 with A,
    // and then C becomes the reach.
    if (reach != nullptr && r.start < reach->end) {
      const std::uint64_t end = std::min(r.end, reach->end);
      const auto [first, second] = std::minmax(reach->owner, r.owner);
      // A pair met again finds its existing link, which keeps the first shared range while bytes
      // and ranges grow.
      auto [it, inserted] = index.try_emplace({first, second}, links.size());
      if (inserted) links.push_back(CrossLink{first, second, r.start, end});
      CrossLink& link = links[it->second];
      link.bytes += end - r.start;
      link.ranges += 1;
    }
    if (reach == nullptr || r.end > reach->end) reach = &r;
  }
  return links;
}

}  // namespace fenwhistle_dat::detail
