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

// Called only where a reason table is out of order: not constexpr, so the table does not compile.
void ReasonsOutOfOrder();

// One row of a module's table of reasons: an enum of reasons numbered from 1, listed in order.
template <typename Reason>
struct ReasonText {
  Reason reason;
  std::string_view text;
};

// A module's reasons: their codespace and one text template each, in enum order (checked at
// compile time where the table is defined), so a reason's row is at its number minus one.
template <typename Reason, size_t N>
class ReasonTable {
 public:
  consteval ReasonTable(std::string_view codespace, std::array<ReasonText<Reason>, N> rows)
      : codespace_(codespace), rows_(rows) {
    for (size_t i = 0; i < N; ++i) {
      if (std::to_underlying(rows_[i].reason) != i + 1) ReasonsOutOfOrder();
    }
  }

  ErrorKind Kind(Reason reason) const { return {codespace_, std::to_underlying(reason)}; }
  std::string_view Text(Reason reason) const { return rows_[std::to_underlying(reason) - 1].text; }
  Error Make(Reason reason, std::initializer_list<std::string_view> args) const {
    return ErrorFromTemplate(Kind(reason), Text(reason), args);
  }

 private:
  std::string_view codespace_;
  std::array<ReasonText<Reason>, N> rows_;
};

}  // namespace zelk::core
