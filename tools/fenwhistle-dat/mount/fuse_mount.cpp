#include "fuse_mount.hpp"

#include <fuse_lowlevel.h>

#include <cstring>
#include <system_error>

#include "fuse_loop.hpp"
#include "fuse_messages.hpp"
#include "mount_context.hpp"
#include "mount_preflight.hpp"
#include "quoted_path.hpp"
#include "request_handlers.hpp"

namespace fenwhistle_dat::mount {

FuseMount::FuseMount(std::unique_ptr<MountContext> context, fuse_session* session, std::filesystem::path mountpoint)
    : context_(std::move(context)), session_(session), mountpoint_(std::move(mountpoint)) {}

FuseMount::~FuseMount() {
  if (mounted_) fuse_session_unmount(session_);
  fuse_session_destroy(session_);
}

std::expected<std::unique_ptr<FuseMount>, std::string> FuseMount::mount(const ArchiveView& view,
                                                                        const std::filesystem::path& mountpoint,
                                                                        const FuseOptions& options, LogLine log) {
  if (auto ok = check_mountpoint(mountpoint); !ok) return std::unexpected(ok.error());
  if (auto ok = check_fuse_device(); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::canonical(mountpoint, ec);
  if (ec) return std::unexpected("cannot resolve mountpoint " + quoted(mountpoint) + ": " + ec.message());

  keep_fuse_messages();
  auto context = std::make_unique<MountContext>();
  context->view = &view;
  context->log = std::move(log);
  context->archive = options.archive;
  context->mountpoint = absolute;
  const SessionOptions session_options{.fsname = "fenwhistle-dat", .subtype = "fenwhistle-dat",
                                       .allow_other = options.allow_other};
  fuse_session* session = new_session(session_options, request_handlers(), context.get());
  if (session == nullptr) {
    return std::unexpected("cannot start a FUSE session for " + quoted(mountpoint) + ": " + last_fuse_message());
  }
  context->session = session;
  if (fuse_session_mount(session, absolute.c_str()) != 0) {
    fuse_session_destroy(session);
    return std::unexpected("cannot mount at " + quoted(mountpoint) + ": " + last_fuse_message());
  }
  return std::unique_ptr<FuseMount>(new FuseMount(std::move(context), session, std::move(absolute)));
}

std::expected<void, std::string> FuseMount::detach() {
  if (fuse_daemonize(0) != 0) return std::unexpected("cannot move into the background: " + last_fuse_message());
  return {};
}

std::expected<void, std::string> FuseMount::serve() {
  const auto looped = run_request_loop(session_);
  if (!looped) return std::unexpected(looped.error());
  const int result = *looped;
  fuse_session_unmount(session_);
  mounted_ = false;
  // A signal ends the loop with its number; that is the clean way out.
  if (result < 0) return std::unexpected("serving " + quoted(mountpoint_) + " failed: " + std::strerror(-result));
  return {};
}

}  // namespace fenwhistle_dat::mount
