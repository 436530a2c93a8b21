#include "mount_context.hpp"

#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "quoted_path.hpp"

namespace fenwhistle_dat::mount {

void MountContext::log_failure(const ReadFailure& failure) {
  if (!failure.first) return;
  const std::string line =
      quoted(mountpoint / folder::member_path(failure.id)) + ": " + error_message(failure.error, archive, failure.id);
  std::lock_guard lock(log_mutex);
  log(line);
}

}  // namespace fenwhistle_dat::mount
