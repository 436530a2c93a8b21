#include "fuse_messages.hpp"

#include <fuse_log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace fenwhistle_dat::mount {
namespace {

/// libfuse's own last message, kept for the one-line error of a failed mount; printed nowhere.
std::mutex fuse_message_mutex;
std::string fuse_message;

void keep_fuse_message(enum fuse_log_level, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard lock(fuse_message_mutex);
  fuse_message = line;
}

}  // namespace

void keep_fuse_messages() { fuse_set_log_func(keep_fuse_message); }

std::string last_fuse_message() {
  std::lock_guard lock(fuse_message_mutex);
  return fuse_message.empty() ? std::string("no reason given") : fuse_message;
}

}  // namespace fenwhistle_dat::mount
