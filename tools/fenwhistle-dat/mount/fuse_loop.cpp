#include "fuse_loop.hpp"

#include "fuse_messages.hpp"

namespace fenwhistle_dat::mount {
namespace {

/// Threads serving requests at most.
constexpr unsigned kMaxThreads = 16;

}  // namespace

fuse_session* new_session(const SessionOptions& options, const fuse_lowlevel_ops& handlers, void* userdata) {
  // A read-only mount whose permissions the kernel checks.
  std::string mount_options = "ro,default_permissions,fsname=" + options.fsname + ",subtype=" + options.subtype;
  if (options.allow_other) mount_options += ",allow_other";
  std::vector<std::string> words = {options.subtype, "-o", mount_options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse_session* session = fuse_session_new(&args, &handlers, sizeof handlers, userdata);
  // The session keeps none of the arguments; parsing them may have given `args` memory of its own.
  fuse_opt_free_args(&args);
  return session;
}

Agreed negotiate(fuse_conn_info* conn) {
  // Files and folders need no handle (reads go by node), so when the kernel can do without open
  // and opendir, it is told so and stops sending them and their releases: a file read once costs
  // one request instead of three.
  for (const unsigned capability : {FUSE_CAP_NO_OPEN_SUPPORT, FUSE_CAP_NO_OPENDIR_SUPPORT}) {
    if ((conn->capable & capability) != 0) conn->want |= capability;
  }
  // Listings always carry the attributes, so that reading every file of a folder needs no lookups.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  return Agreed{(conn->want & FUSE_CAP_NO_OPEN_SUPPORT) != 0, (conn->want & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0};
}

std::expected<int, std::string> run_request_loop(fuse_session* session) {
  if (fuse_set_signal_handlers(session) != 0) {
    return std::unexpected("cannot install the signal handlers: " + last_fuse_message());
  }
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, kMaxThreads);
  const int result = fuse_session_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(session);
  return result;
}

}  // namespace fenwhistle_dat::mount
