/*
 * Runs a child program with its three standard streams on pipes and collects its output and exit
 * code. The order matters: the child's pipe ends are closed here right after the spawn, one poll
 * loop then serves all streams until both outputs reach end of file, and only then is the child
 * waited for. Failing to create a pipe or to spawn throws, while a child that fails is reported
 * through exit_code.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace fenwhistle_dat::testing {
namespace {

// Inherited variables named in `changes` are dropped first and those with a value appended
// afterwards, so a changed name never appears twice and nullopt simply removes it. Shard variables
// set in `changes` still reach the child.
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (changes.contains(name)) continue;
    // A test program run in shards must not hand its shard on: a test program it starts would
    // otherwise run only its own share of that shard, or nothing.
    if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_SHARD_STATUS_FILE") continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies dup2 makes on 0, 1
  // and 2 stay open. A child holding the write end of its own stdin would never see end of file
  // there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string cwd;
  if (options.cwd) {
    cwd = options.cwd->string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp and args only point into these strings and into argv, so both must outlive the spawn
  // call.
  auto env_strings = merged_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, without a PATH search, so argv must not be empty.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The child's ends have to be closed here as well: while this process held a write end, reading
  // that output would never report end of file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(in_pipe[1]);
    // posix_spawn returns its error number, so the text comes from rc and not from errno.
    throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
  }

  // Feed stdin and drain both outputs together so that no pipe fills up and blocks the child.
  ProcessResult result;
  std::size_t in_written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, closing at once gives the child end of file on its first read.
  if (options.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A closed pipe may report only POLLHUP, without POLLIN, so any event leads on to the read
      // that notices the end.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, options.stdin_data.data() + in_written, options.stdin_data.size() - in_written);
        if (w > 0) in_written += static_cast<std::size_t>(w);
        // With SIGPIPE ignored, a child that closed its stdin early shows up as a failed write,
        // which ends the feeding and not this process.
        if (w < 0 || in_written == options.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  // Still open when the child closed both outputs before taking all its input.
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit status of 3 stays 3, while death by SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace fenwhistle_dat::testing
