#pragma once

// libfuse's own messages: kept instead of printed, so that a mount that fails says why in the
// one line of its error, and a serving mount writes nothing of libfuse's own.

#include <string>

namespace fenwhistle_dat::mount {

/// From now on, libfuse's messages are kept (the last one) instead of printed.
void keep_fuse_messages();

/// libfuse's last message, without its line end; "no reason given" when it said nothing.
[[nodiscard]] std::string last_fuse_message();

}  // namespace fenwhistle_dat::mount
