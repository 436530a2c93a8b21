/*
 * Builds JSON text in one string as the calls arrive, with a stack of the open containers deciding
 * commas and line breaks. Values pass through before_value(), which separates array elements and
 * writes nothing after a key; key() separates object members itself. Calls must nest properly,
 * because the checks are asserts and vanish under NDEBUG.
 */
#include "json_writer.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace fenwhistle_dat::cli {
namespace {

template <class T>
std::string shortest_text(T v) {
  // Non-finite values are spelled here because to_chars has spellings of its own, such as a
  // lower-case nan.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::array<char, 64> buf;
  // Keep T as it is: 0.1f widened to double first would come out as 0.10000000149011612.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  assert(res.ec == std::errc() && "64 characters hold any float");
  return std::string(buf.data(), res.ptr);
}

template <class T>
void append_float(std::string& out, T v) {
  if (std::isfinite(v)) {
    out += shortest_text(v);
  } else {
    out += '"';
    out += shortest_text(v);
    out += '"';
  }
}

}  // namespace

std::string float_text(float v) { return shortest_text(v); }
std::string float_text(double v) { return shortest_text(v); }

void JsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
  // key() has already written the comma and the indentation, so the value just follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  assert(!level.is_object && "a value inside an object needs a key first");
  if (!level.empty) out_ += level.compact ? ", " : ",";
  // The stack size is the element's depth: inside one open array it is 1, which gives two blanks.
  if (!level.compact) newline_indent(stack_.size());
  level.empty = false;
}

void JsonWriter::key(std::string_view name) {
  assert(!stack_.empty() && stack_.back().is_object && "keys belong in objects");
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  newline_indent(stack_.size());
  level.empty = false;
  // dump() adds the quotes and escapes; its default error handler would throw on invalid UTF-8.
  out_ += nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(Level{true, false});
}

void JsonWriter::end_object() {
  assert(!stack_.empty() && stack_.back().is_object);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // With the level already popped, the brace lines up with the line that opened the object; an
  // empty object stays {}.
  if (!empty) newline_indent(stack_.size());
  out_ += '}';
}

void JsonWriter::begin_array(bool compact) {
  before_value();
  out_ += '[';
  stack_.push_back(Level{false, compact});
}

void JsonWriter::end_array() {
  assert(!stack_.empty() && !stack_.back().is_object);
  const Level level = stack_.back();
  stack_.pop_back();
  if (!level.empty && !level.compact) newline_indent(stack_.size());
  out_ += ']';
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::number(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonWriter::number(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonWriter::number(float v) {
  before_value();
  append_float(out_, v);
}

void JsonWriter::number(double v) {
  before_value();
  append_float(out_, v);
}

void JsonWriter::string(std::string_view utf8) {
  before_value();
  out_ += nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonWriter::take() && {
  assert(stack_.empty() && "every container is closed");
  out_ += '\n';
  return std::move(out_);
}

}  // namespace fenwhistle_dat::cli
