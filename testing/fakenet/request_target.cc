/*
 * Splits a request target at the first '?', then cuts the path at slashes and the query at
 * ampersands. Each piece is decoded only after the cut, so an encoded separator such as %2F stays
 * inside its segment.
 */
#include "testing/fakenet/request_target.h"

#include "platform/core/hex.h"

namespace zelk::fakenet {
namespace {

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, 'A', while a cut-off "%4" or a bad
    // "%zz" is kept as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = core::HexDigitValue(s[i + 1]), lo = core::HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

}  // namespace

std::string RequestTarget::Query(std::string_view key) const {
  auto it = query.find(std::string(key));
  return it == query.end() ? std::string() : it->second;
}

RequestTarget SplitTarget(std::string_view target) {
  RequestTarget t;
  std::string_view path = target, query;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty()) {
    size_t slash = path.find('/');
    t.segments.push_back(PercentDecode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    // A trailing slash counts as an empty last segment: "/miners/" gives {"miners", ""}, which
    // differs from "/miners".
    if (path.empty()) t.segments.emplace_back();
  }
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    // `emplace` does not overwrite, so of a repeated key the first value stays.
    t.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return t;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zelk::fakenet
