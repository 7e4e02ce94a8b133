// Route patterns in the form of Go 1.22's ServeMux:
//
//   pattern  := [method " "] path
//   path     := "/" segment *("/" segment)
//   segment  := literal | "{" name "}" | "{" name "...}" (last only) | "{$}" (last only)
//
// A literal matches one path segment exactly (after percent-decoding of the segment); "{name}"
// matches one non-empty segment and binds it to name; "{name...}" matches the rest of the path
// (possibly empty) and binds it; a path ending in "/" matches every path below it; "{$}" after
// a final "/" matches that path alone. A pattern without a method matches every method; "GET"
// also matches "HEAD". Patterns are the program's own text: Parse refuses a malformed one with
// an error, and ServeMux treats that as a bug.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.h"

namespace zelk::http {

// Bound wildcards of a match, in pattern order.
using PathValues = std::vector<std::pair<std::string, std::string>>;

class RoutePattern {
 public:
  static core::Result<RoutePattern> Parse(std::string_view text);

  // The bindings when `path` (an escaped request path starting with "/") matches, ignoring the
  // method.
  std::optional<PathValues> MatchPath(std::string_view path) const;
  // Whether the pattern answers `method` ("HEAD" is answered by a "GET" pattern).
  bool AllowsMethod(std::string_view method) const;

  // True when this pattern is to be tried before `other`: it is at least as specific in its
  // path, segment by segment (literal before "{name}" before "{name...}" or a subtree), and a
  // pattern with a method goes before one without.
  bool MoreSpecificThan(const RoutePattern& other) const;

  const std::string& Method() const { return method_; }  // empty: any method
  const std::string& Text() const { return text_; }

 private:
  enum class Kind { kLiteral, kWildcard, kRest, kEnd };
  struct Segment {
    Kind kind;
    std::string text;  // the literal, or the wildcard's name
  };
  std::string text_;
  std::string method_;
  std::vector<Segment> segments_;
};

// Percent-decoding of one path segment; nothing when an escape is malformed.
std::optional<std::string> UnescapePathSegment(std::string_view segment);
// Go's url.PathEscape: one path segment with every byte but A-Z a-z 0-9 - _ . ~ $ & + , ; = : @
// written as %XX (upper-case digits), so "/" and "?" cannot leave the segment.
std::string EscapePathSegment(std::string_view segment);

}  // namespace zelk::http
