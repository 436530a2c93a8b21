/*
 * Thin layer between the commands and DatDatabase that turns library results into messages.
 * Failures to open and header misfits are printed at once, while damage met during a fetch is
 * collected in the caller's FileWarnings. Both fetch functions share one path: the database fills
 * a local FetchReport, warn_if_damaged turns it into a warning, and the library's own result is
 * returned untouched.
 */
#include "archive_access.hpp"

#include <algorithm>

#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/header_fit.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {

std::optional<DatDatabase> open_archive(const std::filesystem::path& path) {
  auto dat = DatDatabase::open(path);
  if (!dat) {
    print_dat_error(dat.error(), path, "cannot open archive " + quoted(path));
    return std::nullopt;
  }
  // Moves the database out of the expected; returning *dat alone would ask for a copy.
  return std::move(*dat);
}

HeaderWarning warn_about_header(const DatDatabase& dat, const std::filesystem::path& path) {
  const std::vector<HeaderMisfit> misfits = check_header_fit(dat.header(), dat.archive_length());
  if (misfits.empty()) return {};
  print_error("warning: " + quoted(path) + " looks damaged: " + describe_misfits(misfits));
  // A single misfit whose damaged flag is false gives {true, false}: a line was printed, yet the
  // header still counts as usable.
  return {true, std::ranges::any_of(misfits, &HeaderMisfit::damaged)};
}

void warn_if_damaged(const FetchReport& report, const std::filesystem::path& path, std::uint32_t id,
                     FileWarnings& warnings) {
  if (report.damaged()) warnings.add("file " + id_hex(id) + " in " + quoted(path) + " is damaged: " + report.describe());
}

std::expected<void, DatError> fetch_file(const DatDatabase& dat, const std::filesystem::path& path, std::uint32_t id,
                                         Bytes& out, FileWarnings& warnings) {
  FetchReport report;
  auto fetched = dat.get_file(id, out, &report);
  // Runs before the result is looked at, so a fetch that fails can leave a warning as well as its
  // error.
  warn_if_damaged(report, path, id, warnings);
  return fetched;
}

std::expected<void, DatError> fetch_stored(const DatDatabase& dat, const std::filesystem::path& path,
                                           std::uint32_t id, Bytes& out, FileWarnings& warnings) {
  FetchReport report;
  auto fetched = dat.get_stored(id, out, &report);
  warn_if_damaged(report, path, id, warnings);
  return fetched;
}

}  // namespace fenwhistle_dat::cli
