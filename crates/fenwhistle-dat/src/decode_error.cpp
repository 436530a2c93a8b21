// DecodeError construction and its text form: the inner error alone, or the backtrace block.

#include "fenwhistle_dat/decode_error.hpp"

#include <string>
#include <string_view>

namespace fenwhistle_dat {
namespace {

constexpr std::string_view kBoldOn = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[22m";
// Box-drawing pieces of the backtrace rules.
constexpr std::string_view kRuleStart = " \u257A";
constexpr std::string_view kRuleLine = "\u2501";
constexpr std::string_view kRuleEnd = "\u2578";
constexpr std::string_view kBacktraceTitle = "\u2505 Backtrace \u2505";
constexpr int kUpperRuleHalf = 20;
// Matches the upper rule, whose title is 13 characters wide: 20 + 13 + 20 = 53.
constexpr int kLowerRuleWidth = 53;

// Takes a string piece because the rule character is several bytes in UTF-8, which filling with a
// single char could not write.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

void append_location(std::string& out, const ContextFrame& frame) {
  if (!frame.location) return;
  out += "     at ";
  out += frame.location->file;
  out += ':';
  out += std::to_string(frame.location->line);
  out += '\n';
}

}  // namespace

// The rewind's error becomes the inner error; the failure that led to the rewind survives only as
// text, in frame 1.
DecodeError DecodeError::rewind_failed(IoError rewind, const IoError& failure) {
  DecodeError error(std::move(rewind));
  error.frames_.push_back(ContextFrame{"rewinding after a failure", std::nullopt});
  error.frames_.push_back(ContextFrame{to_string(failure), std::nullopt});
  return error;
}

// Frames are appended, so they run from the innermost context outwards. The call consumes the
// error, so it needs a temporary or a moved value.
DecodeError DecodeError::with_context(ContextFrame frame) && {
  frames_.push_back(std::move(frame));
  return std::move(*this);
}

std::string to_string(const DecodeError& error) {
  const auto frames = error.frames();
  if (frames.empty()) return to_string(error.io_error());

  std::string out = "\n";
  out += kRuleStart;
  out += repeat(kRuleLine, kUpperRuleHalf);
  out += kBacktraceTitle;
  out += repeat(kRuleLine, kUpperRuleHalf);
  out += kRuleEnd;
  out += "\n\n";

  // Frame 0 carries the inner error.
  out += " 0: ";
  // Bold does not nest: the single off after the error text ends it, so the message line below
  // switches it on again.
  out += kBoldOn;
  out += kBoldOn;
  out += "Error: ";
  out += to_string(error.io_error());
  out += kBoldOff;
  out += '\n';
  // Eleven spaces, the width of " 0: " (4) plus "Error: " (7), put the message right under the
  // error text.
  out += std::string(11, ' ');
  out += kBoldOn;
  out += frames[0].message;
  out += kBoldOff;
  out += kBoldOff;
  out += '\n';
  append_location(out, frames[0]);

  for (std::size_t i = 1; i < frames.size(); ++i) {
    out += ' ';
    out += std::to_string(i);
    out += ": ";
    out += kBoldOn;
    out += frames[i].message;
    out += kBoldOff;
    out += '\n';
    append_location(out, frames[i]);
  }

  out += '\n';
  out += kRuleStart;
  out += repeat(kRuleLine, kLowerRuleWidth);
  out += kRuleEnd;
  out += "\n\n";
  return out;
}

}  // namespace fenwhistle_dat
