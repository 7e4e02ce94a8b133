/*
 * Finds one name in a raw query by scanning it pair by pair and decoding each key before the
 * comparison, on top of the path segment decoder.
 */
#include "platform/http/query.h"

#include "platform/http/route_pattern.h"

namespace zelk::http {

std::optional<std::string> QueryUnescape(std::string_view text) {
  std::string plus(text);
  for (char& c : plus) {
    // Pluses are replaced before the escapes are decoded, so an escaped one survives: "a+b%2Bc"
    // gives "a b+c".
    if (c == '+') c = ' ';
  }
  return UnescapePathSegment(plus);
}

std::optional<std::string> QueryFirst(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value = QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // A malformed value does not end the search: for "a", "a=%zz&a=x" gives "x".
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace zelk::http
