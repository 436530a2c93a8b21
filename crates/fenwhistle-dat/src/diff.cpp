// Comparing two archives id by id, in ascending id order.

#include "fenwhistle_dat/diff.hpp"

#include <algorithm>
#include <utility>

#include "fenwhistle_dat/archive_fields.hpp"

namespace fenwhistle_dat {
namespace {

std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat) {
  std::vector<std::uint32_t> ids;
  ids.reserve(dat.files.size());
  for (const auto& [id, entry] : dat.files) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

/// True when the entries agree on every property field (where a file is stored may differ).
bool same_fields(const DatFileEntry& a, const DatFileEntry& b) {
  const auto fields = dat_file_entry_fields();
  return std::all_of(fields.begin(), fields.end(), [&](const DatFileEntryField& f) {
    return f.role != EntryFieldRole::Property || a.*f.member == b.*f.member;
  });
}

}  // namespace

std::expected<DiffResult, DiffError> diff_archives(const DatDatabase& a, const DatDatabase& b,
                                                   const DiffOptions& options) {
  DiffResult result;
  result.content_compared = options.content;
  result.files_in_a = a.files.size();
  result.files_in_b = b.files.size();
  const std::vector<std::uint32_t> ids_a = sorted_ids(a);
  const std::vector<std::uint32_t> ids_b = sorted_ids(b);
  const std::uint64_t total = ids_a.size() + ids_b.size();

  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ids_a.size() || j < ids_b.size()) {
    if (options.progress && (i + j) % 256 == 0) options.progress(i + j, total);
    Difference d;
    const bool only_in_a = j == ids_b.size() || (i < ids_a.size() && ids_a[i] < ids_b[j]);
    if (only_in_a || i == ids_a.size() || ids_b[j] < ids_a[i]) {
      // An id on one side only: the side's entry, its kind and its count.
      d.kind = only_in_a ? Difference::Kind::OnlyInA : Difference::Kind::OnlyInB;
      d.id = only_in_a ? ids_a[i++] : ids_b[j++];
      (only_in_a ? d.a : d.b) = (only_in_a ? a : b).files.at(d.id);
      ++(only_in_a ? result.only_in_a : result.only_in_b);
      result.differences.push_back(d);
      continue;
    }
    d.id = ids_a[i++];
    ++j;
    d.a = a.files.at(d.id);
    d.b = b.files.at(d.id);
    d.fields_differ = !same_fields(*d.a, *d.b);
    if (options.content) {
      auto content_a = a.get_file(d.id);
      if (!content_a) return std::unexpected(DiffError{false, d.id, std::move(content_a.error())});
      auto content_b = b.get_file(d.id);
      if (!content_b) return std::unexpected(DiffError{true, d.id, std::move(content_b.error())});
      d.content_differs = *content_a != *content_b;
      d.a_content_size = content_a->size();
      d.b_content_size = content_b->size();
    }
    if (d.fields_differ || d.content_differs) {
      result.fields_differ += d.fields_differ ? 1 : 0;
      result.content_differs += d.content_differs ? 1 : 0;
      result.differences.push_back(d);
    }
  }
  if (options.progress) options.progress(total, total);
  return result;
}

}  // namespace fenwhistle_dat
