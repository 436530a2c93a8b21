#pragma once

// A one-line progress bar on the standard error stream, drawn only when that stream is a terminal.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace fenwhistle_dat::cli {

class ProgressBar {
 public:
  /// A bar for `total` steps, labelled `label`; drawn on `out` when `enabled`.
  ProgressBar(std::uint64_t total, std::string label, bool enabled, std::FILE* out = stderr);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  /// Clears the bar's line if it is still shown.
  ~ProgressBar();

  /// True when stderr is a terminal (the default for interactive use).
  static bool stderr_is_terminal();

  /// Records that `done` of the steps are complete; redraws only when the drawn bar would change.
  void update(std::uint64_t done);
  /// Removes the bar from the line so that a message can be printed in its place; the next update
  /// draws it again.
  void clear();
  /// Draws the final state and ends the line.
  void finish();

 private:
  void draw();

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::string label_;
  bool enabled_;
  std::FILE* out_;
  int drawn_cells_ = -1;
  std::uint64_t drawn_done_ = 0;
  bool shown_ = false;
  /// Characters the bar takes on its line, to erase without escape codes.
  std::size_t drawn_width_ = 0;
};

/// Work over fewer steps than this ends too soon for a bar to help.
inline constexpr std::uint64_t kProgressBarMinSteps = 2000;

/// A progress callback for the library's long operations, which learn their total as they go: the
/// bar appears at the first call when stderr is a terminal and the total is at least
/// kProgressBarMinSteps.
class LazyProgressBar {
 public:
  explicit LazyProgressBar(std::string label) : label_(std::move(label)) {}

  /// The callback (done, total) to hand to the library; valid while this object lives.
  std::function<void(std::uint64_t, std::uint64_t)> callback();
  /// Ends the bar's line if it was shown.
  void finish();

 private:
  std::string label_;
  std::unique_ptr<ProgressBar> bar_;
  bool decided_ = false;
};

}  // namespace fenwhistle_dat::cli
