// `info ARCHIVE`: the header, the block size, and file counts and byte totals by file type.

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "header_fields.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

struct TypeTotals {
  std::uint64_t files = 0;
  std::uint64_t compressed = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
  std::uint64_t unreadable = 0;
};

/// The unpacked size of a file: its stored size, or for a compressed file the size its LRS data
/// declares in its first 4 bytes.
std::optional<std::uint64_t> unpacked_size(const DatDatabase& dat, const DatFileEntry& entry) {
  if (!entry.is_compressed() || entry.size < format::kLrsSizePrefix) return entry.size;
  auto prefix = dat.read_file_data(entry.offset, format::kLrsSizePrefix);
  if (!prefix || prefix->size() < format::kLrsSizePrefix) return std::nullopt;
  Cursor cursor(*prefix);
  auto declared = read_u32_le(cursor);
  if (!declared) return std::nullopt;
  return *declared;
}

struct InfoOptions {
  std::filesystem::path archive;
};

int run_info(const InfoOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const DatHeader& h = dat->header;

  std::string out;
  out += "archive " + quoted(options.archive) + strprintf(", %llu bytes\n", static_cast<unsigned long long>(dat->archive_length()));
  out += header_text(h);

  std::map<std::uint32_t, TypeTotals> by_type;
  TypeTotals all;
  for (const auto& [id, entry] : dat->files) {
    for (TypeTotals* t : {&by_type[format::file_type(id)], &all}) {
      t->files += 1;
      t->stored_bytes += entry.size;
      if (entry.is_compressed()) t->compressed += 1;
    }
    const auto unpacked = unpacked_size(*dat, entry);
    for (TypeTotals* t : {&by_type[format::file_type(id)], &all}) {
      if (unpacked) {
        t->unpacked_bytes += *unpacked;
      } else {
        t->unreadable += 1;
      }
    }
  }

  out += strprintf("block size: %u bytes (%u of data per block)\n", h.block_size,
                   h.block_size > format::kBlockLinkSize ? h.block_size - format::kBlockLinkSize : 0U);
  out += strprintf("files: %llu, of which compressed: %llu\n", static_cast<unsigned long long>(all.files),
                   static_cast<unsigned long long>(all.compressed));
  out += "by type (unpacked sizes of compressed files as their LRS data declares them):\n";
  out += strprintf("  %-6s %10s %10s %16s %16s\n", "type", "files", "compressed", "stored_bytes", "unpacked_bytes");
  auto row = [&](const std::string& label, const TypeTotals& t) {
    out += strprintf("  %-6s %10llu %10llu %16llu %16llu", label.c_str(), static_cast<unsigned long long>(t.files),
                     static_cast<unsigned long long>(t.compressed), static_cast<unsigned long long>(t.stored_bytes),
                     static_cast<unsigned long long>(t.unpacked_bytes));
    if (t.unreadable != 0) out += strprintf("  (%llu unreadable)", static_cast<unsigned long long>(t.unreadable));
    out += '\n';
  };
  for (const auto& [type, totals] : by_type) row(strprintf("0x%02X", type), totals);
  row("all", all);
  std::cout << out;
  std::cout.flush();
  return std::cout ? kExitOk : kExitError;
}

}  // namespace

void add_info_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = add_command(app, "info",
                              "Every header field, the block size, the number of files, and counts and stored/unpacked "
                              "byte totals by file type.");
  add_archive_argument(*cmd, options->archive);
  cmd->callback([options, &status] { status.run = [options] { return run_info(*options); }; });
}

}  // namespace fenwhistle_dat::cli
