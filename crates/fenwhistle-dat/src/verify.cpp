// Checking a whole archive in one pass. The directory is walked as the reader walks it, but a node
// that cannot be read or decoded is reported and skipped instead of ending the walk; every file the
// reader would serve is then read through its chain, in the order of its first block so that the
// archive is read front to back, and every byte range a chain uses is recorded to find bytes that
// two owners share.

#include "fenwhistle_dat/verify.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <utility>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/header_fit.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "chain_checker.hpp"
#include "directory_node.hpp"
#include "storage_map.hpp"

namespace fenwhistle_dat {
namespace {

using detail::StorageMap;
using detail::StorageOwner;
using Subject = detail::ChainSubject;

std::string num(std::uint64_t v) { return std::to_string(v); }

/// A finding a decode error lies behind: `lead` then the error in people's words, on one line (`the
/// data ends early, in field 'magic' of DatHeader`, the same words the tool prints for it), and the
/// same lead with the error's debug form kept for --debug.
Finding decode_finding(FindingKind kind, std::optional<std::uint32_t> id, std::optional<std::uint32_t> node,
                       const std::string& lead, const DecodeError& error) {
  return Finding{kind, Severity::Error, id, node, lead + error_message(error), lead + to_string(error)};
}

/// The nodes an id is listed in, in the order the walk met them, each once with how often it was
/// met there; a long list names the first few and counts the rest.
std::string listing_nodes(std::span<const std::uint32_t> met) {
  constexpr std::size_t kShown = 6;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> distinct;  // in the order first met
  std::unordered_map<std::uint32_t, std::size_t> index;              // node -> its place in distinct
  for (const std::uint32_t node : met) {
    const auto [it, first] = index.try_emplace(node, distinct.size());
    if (first) {
      distinct.emplace_back(node, 1);
    } else {
      ++distinct[it->second].second;
    }
  }
  if (distinct.size() == 1) return "all in directory node " + num(distinct.front().first);
  std::string out = "in directory nodes ";
  for (std::size_t k = 0; k < distinct.size() && k < kShown; ++k) {
    if (k != 0) out += ", ";
    out += num(distinct[k].first);
    if (distinct[k].second > 1) out += " (" + num(distinct[k].second) + " times)";
  }
  if (distinct.size() > kShown) out += " and " + num(distinct.size() - kShown) + " more";
  return out;
}

/// Who uses a range of the archive's bytes, in a finding's words.
std::string owner_text(const StorageOwner& owner) {
  switch (owner.kind) {
    case StorageOwner::Kind::Header: return "the 400 leading bytes (zero filler and header)";
    case StorageOwner::Kind::Node: return "directory node " + num(owner.value);
    case StorageOwner::Kind::File: return "file " + id_text(owner.value);
  }
  return {};
}

/// One directory entry as the walk met it.
struct Listed {
  DatFileEntry entry;
  std::uint32_t node = 0;
  std::uint64_t order = 0;
};

/// The walk: the directory tree, ids listed more than once, every file's chain (followed by the
/// chain checker, which claims its bytes in the storage map) and content, then the cross-links.
class Verifier {
 public:
  Verifier(const File& file, std::uint64_t length, const DatHeader& header, VerifyReport& report)
      : header_(header), report_(report), storage_(length),
        chains_(file, length, header.block_size, storage_, report.findings) {}

  /// What check_header_fit says, as findings. A root node offset out of range is left to the walk,
  /// which names it as offset_out_of_range with the node's position.
  void check_header(std::uint64_t length) {
    using Kind = HeaderMisfit::Kind;
    for (const HeaderMisfit& misfit : check_header_fit(header_, length)) {
      const Severity severity = misfit.damaged() ? Severity::Error : Severity::Warning;
      switch (misfit.kind) {
        case Kind::Truncated:
        case Kind::Longer: add(FindingKind::FileSize, severity, std::nullopt, std::nullopt, misfit.message); break;
        case Kind::BlockSizeNoRoom:
          add(FindingKind::BlockSize, severity, std::nullopt, std::nullopt,
              "block size " + num(header_.block_size) + " leaves no room for data after a block's 4-byte link");
          break;
        case Kind::BlockSizeTooLarge: add(FindingKind::BlockSize, severity, std::nullopt, std::nullopt, misfit.message); break;
        case Kind::RootInLeadingBytes:
        case Kind::RootPastEnd: break;
      }
    }
  }

  void walk_directory() {
    if (header_.root_offset == 0) return;
    struct Frame {
      std::uint32_t offset;
      std::vector<std::uint32_t> children;
      std::size_t next = 0;
    };
    std::vector<Frame> path;
    std::unordered_set<std::uint32_t> seen;
    auto enter = [&](std::uint32_t offset) {
      if (!seen.insert(offset).second) {
        add(FindingKind::SharedNode, Severity::Error, std::nullopt, offset,
            "directory node " + num(offset) + " is the child of more than one slot");
        return;
      }
      auto children = read_node(offset);
      if (children) path.push_back(Frame{offset, std::move(*children)});
    };
    enter(header_.root_offset);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next == top.children.size()) {
        path.pop_back();
        continue;
      }
      const std::uint32_t child = top.children[top.next++];
      const std::uint32_t parent = top.offset;
      if (std::any_of(path.begin(), path.end(), [child](const Frame& f) { return f.offset == child; })) {
        add(FindingKind::DirectoryCycle, Severity::Error, std::nullopt, parent,
            "directory node " + num(parent) + " links to node " + num(child) + ", its own ancestor");
        continue;
      }
      if (path.size() >= DatDatabase::kMaxTreeDepth) {
        add(FindingKind::DirectoryCycle, Severity::Error, std::nullopt, child,
            "directory node " + num(child) + " lies deeper than " + num(DatDatabase::kMaxTreeDepth) + " levels");
        continue;
      }
      enter(child);
    }
  }

  /// The entries readers use (the last of each id), after reporting ids listed more than once.
  std::vector<DatFileEntry> resolve_duplicates() {
    std::stable_sort(listed_.begin(), listed_.end(),
                     [](const Listed& a, const Listed& b) { return a.entry.id < b.entry.id; });
    std::vector<DatFileEntry> used;
    for (std::size_t i = 0; i < listed_.size();) {
      std::size_t j = i + 1;
      while (j < listed_.size() && listed_[j].entry.id == listed_[i].entry.id) ++j;
      const Listed& last = listed_[j - 1];
      if (j - i > 1) {
        std::vector<std::uint32_t> nodes;
        for (std::size_t k = i; k < j; ++k) nodes.push_back(listed_[k].node);
        add(FindingKind::DuplicateId, Severity::Warning, last.entry.id, std::nullopt,
            "listed " + num(j - i) + " times, " + listing_nodes(nodes) + "; the entry in node " +
                num(last.node) + " (met last) is the one read");
      }
      used.push_back(last.entry);
      i = j;
    }
    return used;
  }

  void check_files(std::vector<DatFileEntry> files, const VerifyOptions& options) {
    std::vector<Finding> directory_findings = std::move(report_.findings);
    report_.findings.clear();
    // Front to back through the archive; the findings are put in id order afterwards.
    std::sort(files.begin(), files.end(), [](const DatFileEntry& a, const DatFileEntry& b) {
      return std::tie(a.offset, a.id) < std::tie(b.offset, b.id);
    });
    Bytes stored;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (options.progress && i % 256 == 0) options.progress(i, files.size());
      check_file(files[i], stored);
    }
    if (options.progress) options.progress(files.size(), files.size());
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.id < b.id; });
    directory_findings.insert(directory_findings.end(), report_.findings.begin(), report_.findings.end());
    report_.findings = std::move(directory_findings);
  }

  void check_cross_links() {
    for (const detail::CrossLink& link : storage_.cross_links()) {
      std::string message = "bytes " + num(link.start) + " to " + num(link.end) + " are used ";
      message += link.first == link.second
                     ? "twice by " + owner_text(link.first) + " (its chain passes the same bytes again)"
                     : "by both " + owner_text(link.first) + " and " + owner_text(link.second);
      if (link.ranges > 1) message += "; " + num(link.bytes) + " bytes in " + num(link.ranges) + " ranges in all";
      const StorageOwner& who = link.subject();
      std::optional<std::uint32_t> id;
      std::optional<std::uint32_t> node;
      if (who.kind == StorageOwner::Kind::File) id = who.value;
      if (who.kind == StorageOwner::Kind::Node) node = who.value;
      add(FindingKind::CrossLink, Severity::Error, id, node, std::move(message));
    }
  }

 private:
  void add(FindingKind kind, Severity severity, std::optional<std::uint32_t> id, std::optional<std::uint32_t> node,
           std::string message) {
    report_.findings.push_back(Finding{kind, severity, id, node, std::move(message), {}});
  }
  void add(FindingKind kind, const Subject& who, std::string message) {
    add(kind, Severity::Error, who.id, who.node, std::move(message));
  }

  /// Reads one node and collects its entries; returns its children, or nothing when it cannot be
  /// read.
  std::optional<std::vector<std::uint32_t>> read_node(std::uint32_t offset) {
    const Subject who{std::nullopt, offset};
    if (!chains_.start_in_range(offset, who, "directory node offset")) return std::nullopt;
    Bytes node;
    if (!chains_.read(offset, format::kNodeSize, StorageOwner::node(offset), who, &node)) {
      add(FindingKind::NodeUnreadable, who, "directory node " + num(offset) + " cannot be read");
      return std::nullopt;
    }
    ++report_.nodes;
    const detail::DirectoryNode decoded(std::span<const std::byte, format::kNodeSize>(node.data(), format::kNodeSize));
    if (auto counted = decoded.check_entry_count(); !counted) {
      // The reader fails at the entry after the 61st; say so in its words.
      report_.findings.push_back(decode_finding(FindingKind::NodeUndecodable, who.id, who.node,
                                                "entry count " + num(decoded.entry_count()) + " is more than the " +
                                                    num(format::kMaxEntriesPerNode) +
                                                    " entry slots; opening the archive fails: ",
                                                counted.error()));
    }
    for (std::uint32_t i = 0, stored = decoded.stored_entries(); i < stored; ++i) {
      listed_.push_back(Listed{decoded.entry(i), offset, listed_.size()});
    }
    std::vector<std::uint32_t> children;
    for (std::uint32_t s = 0, slots = decoded.child_slots(); s < slots; ++s) {
      if (const std::uint32_t child = decoded.child(s); child != 0) children.push_back(child);
    }
    return children;
  }

  void check_file(const DatFileEntry& e, Bytes& stored) {
    ++report_.files;
    const std::uint64_t read_before = chains_.bytes_read();
    check_file_content(e, stored);
    report_.bytes += chains_.bytes_read() - read_before;
  }

  void check_file_content(const DatFileEntry& e, Bytes& stored) {
    if (e.size == 0) {
      if (e.is_compressed()) {
        add(FindingKind::LrsLength, Subject{e.id, std::nullopt},
            "compressed, but its stored data is empty: no 4-byte length");
      }
      return;
    }
    const Subject who{e.id, std::nullopt};
    if (!chains_.start_in_range(e.offset, who, "offset")) return;
    const bool region = format::file_type(e.id) == format::kRegionFileType;
    const bool need_bytes = e.is_compressed() || region;
    if (!chains_.read(e.offset, e.size, StorageOwner::file(e.id), who, need_bytes ? &stored : nullptr)) return;
    if (!need_bytes) return;

    Bytes decompressed;
    std::span<const std::byte> content = stored;
    if (e.is_compressed()) {
      if (stored.size() < format::kLrsSizePrefix) {
        add(FindingKind::LrsLength, who,
            "compressed, but its stored data of " + num(stored.size()) + " bytes is shorter than the 4-byte length");
        return;
      }
      FetchReport decoding;
      decode_stored(e, stored, decompressed, &decoding);
      if (decoding.short_decode) {
        add(FindingKind::LrsLength, who,
            "its LRS data declares " + num(decoding.declared_size) + " bytes but decodes to " +
                num(decoding.decoded_size));
      } else if (decoding.trailing_bytes != 0) {
        add(FindingKind::LrsTrailing, Severity::Warning, e.id, std::nullopt,
            "its LRS data decodes to the " + num(decompressed.size()) + " bytes it declares with " +
                num(decoding.trailing_bytes) + " of its " + num(stored.size()) +
                " stored bytes left over (padding may be legitimate)");
      }
      content = decompressed;
    }
    if (region) {
      Cursor cursor(content);
      if (auto decoded = Region::unpack(cursor); !decoded) {
        report_.findings.push_back(decode_finding(FindingKind::RegionUndecodable, who.id, who.node,
                                                  "the Region record does not decode: ", decoded.error()));
      }
    }
  }

  const DatHeader& header_;
  VerifyReport& report_;
  StorageMap storage_;
  detail::ChainChecker chains_;
  std::vector<Listed> listed_;
};

}  // namespace

std::string_view kind_name(FindingKind kind) {
  switch (kind) {
    case FindingKind::HeaderUnreadable: return "header_unreadable";
    case FindingKind::BlockSize: return "block_size";
    case FindingKind::FileSize: return "file_size";
    case FindingKind::NodeUnreadable: return "node_unreadable";
    case FindingKind::NodeUndecodable: return "node_undecodable";
    case FindingKind::DirectoryCycle: return "directory_cycle";
    case FindingKind::SharedNode: return "shared_node";
    case FindingKind::DuplicateId: return "duplicate_id";
    case FindingKind::OffsetOutOfRange: return "offset_out_of_range";
    case FindingKind::ChainShort: return "chain_short";
    case FindingKind::ChainPastEnd: return "chain_past_end";
    case FindingKind::ChainBlockSize: return "chain_block_size";
    case FindingKind::ReadError: return "read_error";
    case FindingKind::CrossLink: return "cross_link";
    case FindingKind::LrsLength: return "lrs_length";
    case FindingKind::LrsTrailing: return "lrs_trailing";
    case FindingKind::RegionUndecodable: return "region_undecodable";
  }
  return "unknown";
}

std::string_view severity_name(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

std::ostream& operator<<(std::ostream& out, FindingKind kind) { return out << kind_name(kind); }

std::ostream& operator<<(std::ostream& out, Severity severity) { return out << severity_name(severity); }

std::uint64_t VerifyReport::errors() const {
  return static_cast<std::uint64_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Error; }));
}

std::uint64_t VerifyReport::warnings() const { return findings.size() - errors(); }

std::expected<VerifyReport, DatError> verify_archive(const std::filesystem::path& path, const VerifyOptions& options) {
  auto opened = File::open_read_only(path);
  if (!opened) return std::unexpected(DatError(dat_error::PathError{path, std::move(opened.error())}));
  const File file = std::move(*opened);
  auto length = file.length();
  if (!length) return std::unexpected(DatError(std::move(length.error())));

  VerifyReport report;
  report.archive_length = *length;
  // The header is read as opening reads it: from the file's position, set to byte 320.
  if (::lseek(file.fd(), static_cast<off_t>(format::kHeaderOffset), SEEK_SET) < 0) {
    return std::unexpected(DatError(IoError::from_os(errno)));
  }
  FileSource source(file.fd(), format::kHeaderOffset);
  auto header = read_dat_header(source);
  if (!header) {
    report.findings.push_back(decode_finding(FindingKind::HeaderUnreadable, std::nullopt, std::nullopt,
                                             "the header cannot be read: ", header.error()));
    return report;
  }
  report.header = *header;

  Verifier verifier(file, *length, *report.header, report);
  verifier.check_header(*length);
  verifier.walk_directory();
  verifier.check_files(verifier.resolve_duplicates(), options);
  verifier.check_cross_links();
  return report;
}

}  // namespace fenwhistle_dat
