// Propagation of error values in one line, in the manner of abseil's status macros:
//   ASSIGN_OR_RETURN(auto v, Parse(text));
//   RETURN_IF_ERROR(Write(v));
#pragma once

#include <expected>
#include <utility>

#define ZELK_MACRO_CONCAT_INNER(a, b) a##b
#define ZELK_MACRO_CONCAT(a, b) ZELK_MACRO_CONCAT_INNER(a, b)

#define RETURN_IF_ERROR(expr)                                                   \
  do {                                                                          \
    auto zelk_status_ = (expr);                                                 \
    if (!zelk_status_) return std::unexpected(std::move(zelk_status_).error()); \
  } while (0)

#define ZELK_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

#define ASSIGN_OR_RETURN(lhs, expr) \
  ZELK_ASSIGN_OR_RETURN_IMPL(ZELK_MACRO_CONCAT(zelk_result_, __LINE__), lhs, expr)
