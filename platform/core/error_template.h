// The texts of a module's error table are templates in Go's fmt notation: "%d" and "%s" take
// the next argument as written, "%q" takes it quoted as Go's strconv.Quote does, "%%" is a
// percent sign. Callers render numbers themselves (std::to_string), so one table entry states the
// whole text of a reason.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/error.h"

namespace zelk::core {

// The template with its verbs filled from `args` in order. A verb without an argument left is
// written as Go writes it, "%!d(MISSING)"; arguments beyond the last verb are ignored.
std::string FillErrorTemplate(std::string_view text, std::span<const std::string_view> args);
inline std::string FillErrorTemplate(std::string_view text,
                                     std::initializer_list<std::string_view> args) {
  return FillErrorTemplate(text, std::span<const std::string_view>(args.begin(), args.size()));
}

// An error of `kind` whose text is the filled template.
Error ErrorFromTemplate(ErrorKind kind, std::string_view text,
                       std::initializer_list<std::string_view> args);

// One row of a module's table of reasons: an enum of reasons numbered from 1, listed in order.
template <typename Reason>
struct ReasonText {
  Reason reason;
  std::string_view text;
};

// True when row i names the reason numbered i + 1 (checked by a static_assert beside the table).
template <typename Reason, size_t N>
constexpr bool NumberedInOrder(const std::array<ReasonText<Reason>, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    if (std::to_underlying(table[i].reason) != i + 1) return false;
  }
  return true;
}

// The text template of `reason` in a table that is NumberedInOrder.
template <typename Reason, size_t N>
constexpr std::string_view TextIn(const std::array<ReasonText<Reason>, N>& table, Reason reason) {
  return table[std::to_underlying(reason) - 1].text;
}

}  // namespace zelk::core
