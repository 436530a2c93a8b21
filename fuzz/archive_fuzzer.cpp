// Property: any bytes opened as an archive give a DatDatabase or a DatError; every id in files then fetches to bytes or an error, and every Region among them decodes to a value or an error; never a crash, a hang, unbounded recursion or an allocation beyond what the input could fill.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fuzz_check.hpp"

namespace {

/// The input as an archive file: an anonymous memory file, reached through /proc/self/fd so the
/// library opens it by path like any other archive. Closed when the object goes away.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) {
    fd_ = memfd_create("fenwhistle-fuzz-archive", MFD_CLOEXEC);
    FENWHISTLE_FUZZ_CHECK(fd_ >= 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      FENWHISTLE_FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenwhistle_dat;
  const MemoryFile archive(std::span<const std::uint8_t>(data, size));

  auto dat = DatDatabase::open(archive.path());
  if (!dat) {
    FENWHISTLE_FUZZ_CHECK(!debug_string(dat.error()).empty());
    return 0;
  }
  FENWHISTLE_FUZZ_CHECK(dat->archive_length() == size);

  // In ascending order, so a finding replays in the same order whatever the map's iteration order.
  const std::vector<std::uint32_t> ids = dat->ids();
  FENWHISTLE_FUZZ_CHECK(ids.size() == dat->files().size());
  FENWHISTLE_FUZZ_CHECK(std::ranges::adjacent_find(ids, std::greater_equal<>()) == ids.end());

  std::uint64_t regions_decoded = 0;
  for (const std::uint32_t id : ids) {
    const DatFileEntry* found = dat->find(id);
    FENWHISTLE_FUZZ_CHECK(found != nullptr && found->id == id);
    const DatFileEntry& entry = *found;
    auto content = dat->get_file(id);
    if (!content) {
      FENWHISTLE_FUZZ_CHECK(!debug_string(content.error()).empty());
      continue;
    }
    if (!entry.is_compressed()) FENWHISTLE_FUZZ_CHECK(content->size() == entry.size);
    if (format::file_type(id) != format::kRegionFileType) continue;
    Cursor cursor(*content);
    auto region = Region::unpack(cursor);
    if (!region) {
      FENWHISTLE_FUZZ_CHECK(!to_string(region.error()).empty());
      continue;
    }
    ++regions_decoded;
  }

  // The survey is the library's own consumer of the same path; it must count what decoded above.
  const DistributionStats stats = survey_archive(*dat);
  FENWHISTLE_FUZZ_CHECK(stats.region_count == regions_decoded);
  FENWHISTLE_FUZZ_CHECK(!format_report(stats).empty());

  // An id that is not in the directory is NotFound before anything is read.
  std::uint32_t absent = 0xFFFFFFFFu;
  while (dat->find(absent) != nullptr) --absent;
  auto missing = dat->get_file(absent);
  FENWHISTLE_FUZZ_CHECK(!missing.has_value());
  FENWHISTLE_FUZZ_CHECK(missing.error() == DatError(dat_error::NotFound{absent}));
  return 0;
}
