// `verify ARCHIVE [--format text|json]`: reads the whole archive once and reports every problem it
// finds. Exit status 0 when no error was found (warnings alone do not count), 1 when one was.

#include <iostream>

#include "commands.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "header_fields.hpp"
#include "json_fields.hpp"
#include "messages.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// Where a finding is: "file 0x13000001", "directory node 1424" or "header".
std::string place(const Finding& f) {
  if (f.id) return "file " + id_hex(*f.id);
  if (f.node_offset) return strprintf("directory node %u", *f.node_offset);
  return "header";
}

std::string summary(const VerifyReport& r) {
  return counted(r.files, "file") + ", " + counted(r.bytes, "byte") + " checked: " + counted(r.errors(), "error") +
         ", " + counted(r.warnings(), "warning") + "\n";
}

/// The text report: the archive, the header as read (with --verbose), one line per finding (under
/// --debug with the debug form of the error behind it, where there is one, unstyled), the summary; with
/// --quiet the error findings alone.
std::string report_text(const VerifyCommandOptions& options, const VerifyReport& r) {
  std::string out;
  if (!options.quiet) {
    out += "archive " + quoted(options.archive) +
           strprintf(", %llu bytes\n", static_cast<unsigned long long>(r.archive_length));
  }
  if (options.verbose && r.header) out += header_text(*r.header);
  for (const Finding& f : r.findings) {
    if (options.quiet && f.severity != Severity::Error) continue;
    // The report is data: the debug form comes without its bold escapes.
    const std::string message =
        debug_errors() && !f.debug_message.empty() ? without_styling(f.debug_message) : f.message;
    out += std::string(severity_name(f.severity)) + " " + std::string(kind_name(f.kind)) + " " + place(f) + ": " +
           message + "\n";
  }
  if (!options.quiet) out += summary(r);
  return out;
}

std::string report_json(const std::filesystem::path& archive, const VerifyReport& r) {
  return fields_json([&](FieldVisitor& fields) {
    fields.name("archive");
    fields.value(std::string_view(archive.string()));
    r.visit_fields(fields);
  });
}

}  // namespace

int run_verify(const VerifyCommandOptions& options) {
  LazyProgressBar progress("verifying");
  auto report = verify_archive(options.archive, VerifyOptions{progress.callback()});
  progress.finish();
  if (!report) {
    print_dat_error(report.error(), options.archive, "cannot open archive " + quoted(options.archive));
    return kExitError;
  }
  if (print_stdout(options.format == VerifyFormat::Json ? report_json(options.archive, *report)
                                                        : report_text(options, *report)) != kExitOk) {
    return kExitError;
  }
  return report->errors() == 0 ? kExitOk : kExitError;
}

}  // namespace fenwhistle_dat::cli
