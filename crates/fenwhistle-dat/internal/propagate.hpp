#pragma once

// Early-return propagation of std::expected errors, for the library's sources only.

#include <expected>
#include <utility>

/// Propagates the error of a std::expected: evaluates `expr`; on error returns it from the
/// enclosing function, otherwise binds the value to `var`.
#define FENWHISTLE_TRY(var, expr)                                     \
  auto var##_result_ = (expr);                                        \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

/// Like FENWHISTLE_TRY for an expected<void, E>.
#define FENWHISTLE_TRY_VOID(expr)                                     \
  do {                                                                \
    if (auto fenwhistle_try_void_ = (expr); !fenwhistle_try_void_)    \
      return std::unexpected(std::move(fenwhistle_try_void_).error()); \
  } while (0)
