#pragma once

// A small streaming JSON writer with the number forms the tool promises: integers as they are,
// floats in their shortest round-trip form (std::to_chars of the value's own type, so a binary32
// 0.1 is written 0.1), non-finite floats as the strings "NaN", "inf" and "-inf". Objects are
// indented by two blanks per level; arrays of plain numbers stay on one line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fenwhistle_dat::cli {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  /// Starts an array; `compact` keeps its elements on one line (for arrays of scalars).
  void begin_array(bool compact = false);
  void end_array();
  /// The key of the next member of the current object.
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void number(std::uint64_t v);
  void number(std::int64_t v);
  void number(std::uint32_t v) { number(static_cast<std::uint64_t>(v)); }
  void number(std::int32_t v) { number(static_cast<std::int64_t>(v)); }
  void number(float v);
  void number(double v);
  /// A string; `utf8` must be UTF-8 (invalid sequences are written as U+FFFD).
  void string(std::string_view utf8);

  /// The text written so far, with a final line feed once the top-level value is complete.
  [[nodiscard]] std::string take() &&;

 private:
  struct Level {
    bool is_object;
    bool compact;
    bool empty = true;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

/// The shortest round-trip text of a finite float, or "NaN"/"inf"/"-inf" (without quotes).
std::string float_text(float v);
std::string float_text(double v);

}  // namespace fenwhistle_dat::cli
