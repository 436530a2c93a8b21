#pragma once

// The mount's answers to the kernel's requests, each from the view in the request's MountContext
// (the session's user data). Names and attributes are kept by the kernel for as long as it likes:
// nothing in the view changes while mounted. Every request that would change the tree or a file
// fails with EROFS.

#include <fuse_lowlevel.h>

namespace fenwhistle_dat::mount {

/// The handlers, for fuse_session_new with a MountContext as user data.
[[nodiscard]] fuse_lowlevel_ops request_handlers();

}  // namespace fenwhistle_dat::mount
