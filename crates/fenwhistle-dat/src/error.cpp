// The debug form of DatError.

#include "fenwhistle_dat/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat {
namespace {

// Builds the debug text of a DatError: the kName of the variant it holds, then that variant's
// data. debug_string visits the value and picks a branch by type at compile time. Variants with
// one unnamed payload go through tuple_form, which relies on the debug_payload overloads to print
// it; those with named fields build their braces in place.
std::string debug_payload(std::uint32_t value) { return std::to_string(value); }
std::string debug_payload(const std::string& text) { return debug_quote(text); }
std::string debug_payload(const IoError& error) { return debug_string(error); }
std::string debug_payload(const DecodeError& error) { return to_string(error); }

// Variants with one unnamed payload: Name(payload).
template <class V>
std::string tuple_form(const V& /*variant*/, const auto& payload) {
  // Only the type of the variant argument matters, for its kName; a kName of X with payload 7
  // gives X(7).
  std::string out(V::kName);
  out.push_back('(');
  out += debug_payload(payload);
  out.push_back(')');
  return out;
}

}  // namespace

std::string debug_string(const DatError& error) {
  using namespace dat_error;
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          return tuple_form(v, v.error);
        } else if constexpr (std::is_same_v<V, BinRead>) {
          return tuple_form(v, v.error);
        } else if constexpr (std::is_same_v<V, NotFound> || std::is_same_v<V, DuplicateId>) {
          return tuple_form(v, v.id);
        } else if constexpr (std::is_same_v<V, DuplicateNamespacedId>) {
          return std::string(V::kName) + " { namespace: " + debug_quote(v.namespace_) +
                 ", file_id: " + std::to_string(v.file_id) + " }";
        } else if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return tuple_form(v, v.version);
        } else if constexpr (std::is_same_v<V, DecompressionFailed>) {
          return tuple_form(v, v.value);
        } else if constexpr (std::is_same_v<V, Damaged>) {
          // The id is decimal here, while error_message prints hex: 255 against 0x000000FF.
          return std::string(V::kName) + " { id: " + std::to_string(v.id) + ", report: " + debug_quote(v.report.describe()) +
                 " }";
        } else if constexpr (std::is_same_v<V, PathError>) {
          return std::string(V::kName) + " { path: " + debug_quote_path(v.path) +
                 ", source: " + debug_string(v.source) + " }";
        } else {
          // A new variant without its own branch compiles only if it has a std::string member
          // called text.
          static_assert(std::is_same_v<decltype(V::text), std::string>, "the remaining variants carry text");
          return tuple_form(v, v.text);
        }
      },
      error.value);
}

}  // namespace fenwhistle_dat
