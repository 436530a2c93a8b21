// `info ARCHIVE [--format text|json]`: the header, the block size, and file counts and byte totals
// by file type.

#include <cstdint>
#include <map>
#include <string>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/format.hpp"
#include "header_fields.hpp"
#include "json_writer.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

// Sums up an archive's files by type and prints the sums with the header, as text or JSON.
// run_info opens the archive and has count make a single pass over the entries; info_text and
// info_json then only format the finished Totals. Both take the usable block size from
// block_data_size, so the two formats agree on it.
struct TypeTotals {
  std::uint64_t files = 0;
  std::uint64_t compressed = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
  std::uint64_t unreadable = 0;
};

// The map keeps the types in ascending order, which both outputs follow.
struct Totals {
  std::map<std::uint32_t, TypeTotals> by_type;
  TypeTotals all;
};

Totals count(const DatDatabase& dat) {
  Totals totals;
  for (const auto& [id, entry] : dat.files()) {
    // Asked once per file, ahead of the inner loop, because the answer goes into two sets of
    // totals.
    const auto unpacked = dat.declared_size(entry);
    // Indexing the map creates a zeroed entry the first time a type appears. Adding to both
    // targets in one loop keeps the overall row equal to the sum of the type rows.
    for (TypeTotals* t : {&totals.by_type[format::file_type(id)], &totals.all}) {
      t->files += 1;
      t->stored_bytes += entry.size;
      if (entry.is_compressed()) t->compressed += 1;
      if (unpacked) {
        t->unpacked_bytes += *unpacked;
      } else {
        // Such a file still counts in files and stored_bytes, so unpacked_bytes covers only the
        // files whose size could be read.
        t->unreadable += 1;
      }
    }
  }
  return totals;
}

std::uint32_t block_data_size(const DatHeader& h) {
  // The test prevents unsigned wraparound: if the link took 4 bytes, a block of 1024 would give
  // 1020, and one of 3 would give 0 instead of 4294967295.
  return h.block_size > format::kBlockLinkSize ? h.block_size - format::kBlockLinkSize : 0U;
}

std::string info_text(const InfoOptions& options, const DatDatabase& dat, const Totals& totals) {
  const DatHeader& h = dat.header();
  std::string out;
  out += "archive " + quoted(options.archive) + strprintf(", %llu bytes\n", static_cast<unsigned long long>(dat.archive_length()));
  out += header_text(h);
  out += strprintf("block size: %u bytes (%u of data per block)\n", h.block_size, block_data_size(h));
  out += strprintf("files: %llu, of which compressed: %llu\n", static_cast<unsigned long long>(totals.all.files),
                   static_cast<unsigned long long>(totals.all.compressed));
  out += "by type (unpacked sizes of compressed files as their LRS data declares them):\n";
  // These widths must match those in row below, or the headings drift away from their columns.
  out += strprintf("  %-6s %10s %10s %16s %16s\n", "type", "files", "compressed", "stored_bytes", "unpacked_bytes");
  auto row = [&](const std::string& label, const TypeTotals& t) {
    out += strprintf("  %-6s %10llu %10llu %16llu %16llu", label.c_str(), static_cast<unsigned long long>(t.files),
                     static_cast<unsigned long long>(t.compressed), static_cast<unsigned long long>(t.stored_bytes),
                     static_cast<unsigned long long>(t.unpacked_bytes));
    // Shown only when it is not zero, and therefore placed after the last column, where it has no
    // heading.
    if (t.unreadable != 0) out += strprintf("  (%llu unreadable)", static_cast<unsigned long long>(t.unreadable));
    out += '\n';
  };
  for (const auto& [type, t] : totals.by_type) row(type_hex(type), t);
  row("all", totals.all);
  return out;
}

// Writes keys into an object the caller has already opened and will close, so a type's object can
// hold "type" before them while "all" holds just the totals. Unlike the text rows, "unreadable" is
// written even when zero.
void write_totals(JsonWriter& json, const TypeTotals& t) {
  json.key("files");
  json.number(t.files);
  json.key("compressed");
  json.number(t.compressed);
  json.key("stored_bytes");
  json.number(t.stored_bytes);
  json.key("unpacked_bytes");
  json.number(t.unpacked_bytes);
  json.key("unreadable");
  json.number(t.unreadable);
}

std::string info_json(const InfoOptions& options, const DatDatabase& dat, const Totals& totals) {
  JsonWriter json;
  json.begin_object();
  json.key("archive");
  json.string(options.archive.string());
  json.key("archive_bytes");
  json.number(dat.archive_length());
  json.key("header");
  write_header_json(json, dat.header());
  json.key("block_data_size");
  json.number(block_data_size(dat.header()));
  json.key("by_type");
  json.begin_array();
  for (const auto& [type, t] : totals.by_type) {
    json.begin_object();
    json.key("type");
    json.string(type_hex(type));
    write_totals(json, t);
    json.end_object();
  }
  json.end_array();
  json.key("all");
  json.begin_object();
  write_totals(json, totals.all);
  json.end_object();
  json.end_object();
  // Taking the text uses up the writer, so this has to come after the last end_object.
  return std::move(json).take();
}

}  // namespace

int run_info(const InfoOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  // Listing reads nothing but the directory: the header warning alone leaves the status 0.
  warn_about_header(*dat, options.archive);
  const Totals totals = count(*dat);
  // The status comes from printing alone: unreadable files appear in the totals but do not make
  // the command fail.
  return print_stdout(options.format == InfoFormat::Json ? info_json(options, *dat, totals)
                                                         : info_text(options, *dat, totals));
}

}  // namespace fenwhistle_dat::cli
