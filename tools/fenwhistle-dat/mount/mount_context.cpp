#include "mount_context.hpp"

#include <cstdio>

#include "fenwhistle_dat/error_message.hpp"
#include "quoted_path.hpp"

namespace fenwhistle_dat::mount {

void MountContext::log_failure(const ReadFailure& failure) {
  if (!failure.first) return;
  char relative[16];
  std::snprintf(relative, sizeof relative, "%02X/%08X.bin", failure.id >> 24, failure.id);
  const std::string line = quoted(mountpoint / relative) + ": " + error_message(failure.error, archive, failure.id);
  std::lock_guard lock(log_mutex);
  log(line);
}

}  // namespace fenwhistle_dat::mount
