// Comparing two archives id by id, in ascending id order. The stored bytes are compared first: equal
// stored bytes under the same compression flag are the same content, so only files whose stored
// bytes differ are decoded on both sides.

#include "fenwhistle_dat/diff.hpp"

#include <utility>

#include "fenwhistle_dat/archive_fields.hpp"

namespace fenwhistle_dat {
namespace {

/// True when the entries agree on every property field (where a file is stored may differ).
bool same_fields(const DatFileEntry& a, const DatFileEntry& b) {
  const auto fields = dat_file_entry_fields();
  return std::all_of(fields.begin(), fields.end(), [&](const DatFileEntryField& f) {
    return f.role != EntryFieldRole::Property || a.*f.member == b.*f.member;
  });
}

/// One archive's side of the comparison, with buffers that keep their capacity from file to file.
class Side {
 public:
  Side(const DatDatabase& dat, bool in_b, std::vector<DamagedFile>& damaged)
      : dat_(dat), in_b_(in_b), damaged_(damaged) {}

  [[nodiscard]] const Bytes& stored() const { return stored_; }
  [[nodiscard]] const Bytes& content() const { return content_; }
  [[nodiscard]] FetchReport& report() { return report_; }

  /// Reads the stored bytes of `id`; false (the failure recorded as damage) when they cannot be read.
  bool fetch_stored(std::uint32_t id) {
    auto read = dat_.get_stored(id, stored_, &report_);
    if (read) return true;
    damaged_.push_back(DamagedFile{.in_b = in_b_, .id = id, .report = report_, .error = std::move(read.error())});
    return false;
  }

  /// Decodes the stored bytes as get_file would, noting a short decode in the report.
  void decode(const DatFileEntry& entry) { decode_stored(entry, stored_, content_, &report_); }

  /// Records the file as damaged when its fetch met damage.
  void note_damage(std::uint32_t id) {
    if (!report_.damaged()) return;
    damaged_.push_back(DamagedFile{.in_b = in_b_, .id = id, .report = report_, .error = dat_error::Damaged{id, report_}});
  }

 private:
  const DatDatabase& dat_;
  bool in_b_;
  std::vector<DamagedFile>& damaged_;
  Bytes stored_;
  Bytes content_;
  FetchReport report_;
};

/// Reads a file only one archive holds: nothing to compare it with, but its damage still counts.
void check_alone(Side& side, std::uint32_t id, const DatFileEntry& entry) {
  if (!side.fetch_stored(id)) return;
  if (entry.is_compressed()) side.decode(entry);
  side.note_damage(id);
}

/// Compares the content of `d.id`, which both archives hold, filling d's content fields.
void compare_content(Side& a, Side& b, Difference& d) {
  const bool read_a = a.fetch_stored(d.id);
  const bool read_b = b.fetch_stored(d.id);
  if (!read_a || !read_b) {
    // Nothing to compare with; the readable side is still checked for damage of its own.
    if (read_a && d.a->is_compressed()) a.decode(*d.a);
    if (read_b && d.b->is_compressed()) b.decode(*d.b);
  } else if (d.a->is_compressed() == d.b->is_compressed() && a.stored() == b.stored()) {
    // The same bytes read the same way: one decode answers for both, a short one on both sides.
    std::uint64_t size = a.stored().size();
    if (d.a->is_compressed()) {
      a.decode(*d.a);
      size = a.content().size();
      FetchReport& rb = b.report();
      const FetchReport& ra = a.report();
      rb.short_decode = ra.short_decode;
      rb.declared_size = ra.declared_size;
      rb.decoded_size = ra.decoded_size;
      rb.trailing_bytes = ra.trailing_bytes;
    }
    d.a_content_size = size;
    d.b_content_size = size;
  } else {
    a.decode(*d.a);
    b.decode(*d.b);
    d.content_differs = a.content() != b.content();
    // Damaged data that happens to decode to the other side's bytes is not the same content.
    d.stored_differently = !d.content_differs && !a.report().damaged() && !b.report().damaged();
    d.a_content_size = a.content().size();
    d.b_content_size = b.content().size();
  }
  if (read_a) a.note_damage(d.id);
  if (read_b) b.note_damage(d.id);
}

}  // namespace

DiffResult diff_archives(const DatDatabase& a, const DatDatabase& b, const DiffOptions& options) {
  DiffResult result;
  result.content_compared = options.content;
  result.files_in_a = a.files().size();
  result.files_in_b = b.files().size();
  const std::vector<std::uint32_t> ids_a = a.ids();
  const std::vector<std::uint32_t> ids_b = b.ids();
  const std::uint64_t total = ids_a.size() + ids_b.size();
  Side side_a(a, false, result.damaged);
  Side side_b(b, true, result.damaged);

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
      const DatFileEntry& entry = (only_in_a ? a : b).files().at(d.id);
      (only_in_a ? d.a : d.b) = entry;
      ++(only_in_a ? result.only_in_a : result.only_in_b);
      if (options.content) check_alone(only_in_a ? side_a : side_b, d.id, entry);
      result.differences.push_back(d);
      continue;
    }
    d.id = ids_a[i++];
    ++j;
    d.a = a.files().at(d.id);
    d.b = b.files().at(d.id);
    d.fields_differ = !same_fields(*d.a, *d.b);
    if (options.content) compare_content(side_a, side_b, d);
    if (d.fields_differ || d.content_differs || d.stored_differently) {
      result.fields_differ += d.fields_differ ? 1 : 0;
      result.content_differs += d.content_differs ? 1 : 0;
      result.stored_differently += d.stored_differently ? 1 : 0;
      result.differences.push_back(d);
    }
  }
  if (options.progress) options.progress(total, total);
  return result;
}

}  // namespace fenwhistle_dat
