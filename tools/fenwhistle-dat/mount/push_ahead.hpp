#pragma once

// The push-ahead scheduler: where reads show an order, hands the kernel what follows before it is
// asked for (file_readahead.hpp decides what), so that it costs no request.

#include <cstddef>
#include <cstdint>

#include "archive_view.hpp"
#include "mount_context.hpp"

namespace fenwhistle_dat::mount {

/// On a read of bytes [offset, offset + size) of file `node`, pushes what the reads' order says
/// comes next. One thread pushes at a time, taking files until the window is reached, while the
/// others answer reads (among them a read of what is being pushed: the kernel holds those pages
/// until the read is answered). Anything that cannot be read is left to its own read, which fails
/// and logs it.
void push_ahead(MountContext& context, NodeId node, std::uint64_t offset, std::size_t size);

}  // namespace fenwhistle_dat::mount
