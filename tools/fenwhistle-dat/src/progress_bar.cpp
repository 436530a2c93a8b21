#include "progress_bar.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace fenwhistle_dat::cli {
namespace {
constexpr int kCells = 40;

/// True when the terminal is to get no escape codes at all: TERM=dumb, or NO_COLOR set and not empty.
bool without_escapes() {
  static const bool plain = [] {
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");
    return (term != nullptr && std::string_view(term) == "dumb") || (no_color != nullptr && *no_color != '\0');
  }();
  return plain;
}

/// Back to the start of the line, erasing what the bar drew there.
void erase_line(std::FILE* out, std::size_t drawn) {
  if (without_escapes()) {
    std::fprintf(out, "\r%s\r", std::string(drawn, ' ').c_str());
  } else {
    std::fputs("\r\033[K", out);
  }
}
}  // namespace

ProgressBar::ProgressBar(std::uint64_t total, std::string label, bool enabled, std::FILE* out)
    : total_(total), label_(std::move(label)), enabled_(enabled), out_(out) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void ProgressBar::update(std::uint64_t done) {
  done_ = std::min(done, total_);
  if (!enabled_) return;
  const int cells = total_ == 0 ? kCells : static_cast<int>(done_ * kCells / total_);
  // Redraw when the bar grows, and every so often for the counter, not on every step.
  const std::uint64_t step = std::max<std::uint64_t>(total_ / 200, 1);
  if (shown_ && cells == drawn_cells_ && done_ - drawn_done_ < step && done_ != total_) return;
  drawn_cells_ = cells;
  drawn_done_ = done_;
  draw();
}

void ProgressBar::draw() {
  const int cells = total_ == 0 ? kCells : static_cast<int>(done_ * kCells / total_);
  const unsigned percent = total_ == 0 ? 100U : static_cast<unsigned>(done_ * 100 / total_);
  std::string bar(static_cast<std::size_t>(cells), '#');
  bar.append(static_cast<std::size_t>(kCells - cells), '.');
  erase_line(out_, drawn_width_);
  const int width = std::fprintf(out_, "%s [%s] %3u%% %llu/%llu", label_.c_str(), bar.c_str(), percent,
                                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_));
  drawn_width_ = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::fflush(out_);
  shown_ = true;
}

void ProgressBar::clear() {
  if (!enabled_ || !shown_) return;
  erase_line(out_, drawn_width_);
  std::fflush(out_);
  shown_ = false;
  drawn_cells_ = -1;
}

void ProgressBar::finish() {
  if (!enabled_) return;
  // The full bar, then a clean line for what comes after.
  done_ = total_;
  draw();
  clear();
}

std::function<void(std::uint64_t, std::uint64_t)> LazyProgressBar::callback() {
  return [this](std::uint64_t done, std::uint64_t total) {
    if (!decided_) {
      decided_ = true;
      if (total >= kProgressBarMinSteps && ProgressBar::stderr_is_terminal()) {
        bar_ = std::make_unique<ProgressBar>(total, label_, true);
      }
    }
    if (bar_) bar_->update(done);
  };
}

void LazyProgressBar::finish() {
  if (bar_) bar_->finish();
  bar_.reset();
}

}  // namespace fenwhistle_dat::cli
