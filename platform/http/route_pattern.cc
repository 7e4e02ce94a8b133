/*
 * Parses route patterns into typed segments, matches request paths against them and orders
 * patterns by how specific they are. Parse and MatchPath split on "/" with the same helper before
 * any decoding, so an escaped slash stays inside its segment on both sides. Parse also makes sure
 * that the end and rest kinds stand only in the last place, which MatchPath relies on when it
 * returns from a rest segment at once. The escape helpers at either end of the code work on single
 * segments.
 */
#include "platform/http/route_pattern.h"

#include <algorithm>

namespace zelk::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
                                        std::string_view::npos;
  });
}

bool IsWildcardName(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The segments of an escaped path after its leading "/": "/a/b/" gives a, b and "".
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  // The path must not be empty: remove_prefix on an empty view is undefined. Both callers check
  // for the leading "/" first.
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    // The piece after the last slash is pushed before leaving, even when empty, so the result has
    // at least one element and "/" gives a single "".
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> UnescapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    // Both digits must lie inside the segment. For "%2" the size is 2 and i + 2 is 2, so it is
    // refused; for "%2F" the size is 3, and 2 * 16 + 15 gives 47, a "/".
    if (i + 2 >= segment.size()) return std::nullopt;
    int hi = HexValue(segment[i + 1]), lo = HexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

core::Result<RoutePattern> RoutePattern::Parse(std::string_view text) {
  RoutePattern p;
  p.text_ = std::string(text);
  std::string_view rest = text;
  if (size_t sp = rest.find_first_of(" \t"); sp != std::string_view::npos) {
    p.method_ = std::string(rest.substr(0, sp));
    // When only blanks follow the method, find_first_not_of gives npos; the min turns that into
    // the full size, so `rest` becomes empty and the path check below reports it instead of substr
    // throwing.
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t", sp)));
    if (!IsToken(p.method_)) return core::Fail("bad method " + p.method_ + " in " + p.text_);
  }
  if (!rest.starts_with("/")) return core::Fail("pattern " + p.text_ + " has no path");
  std::vector<std::string_view> parts = SplitPath(rest);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view s = parts[i];
    bool last = i + 1 == parts.size();
    if (s.starts_with("{")) {
      if (!s.ends_with("}")) return core::Fail("bad wildcard segment in " + p.text_);
      // The length cannot underflow: a lone "{" has failed the "}" test, so `s` has at least two
      // characters. "{}" gives an empty name, which IsWildcardName refuses.
      std::string_view inner = s.substr(1, s.size() - 2);
      if (inner == "$") {
        if (!last) return core::Fail("{$} not at the end of " + p.text_);
        p.segments_.push_back({Kind::kEnd, ""});
      } else if (inner.ends_with("...")) {
        inner.remove_suffix(3);
        if (!last || !IsWildcardName(inner)) return core::Fail("bad {name...} in " + p.text_);
        p.segments_.push_back({Kind::kRest, std::string(inner)});
      } else {
        if (!IsWildcardName(inner)) return core::Fail("bad wildcard name in " + p.text_);
        p.segments_.push_back({Kind::kWildcard, std::string(inner)});
      }
      continue;
    }
    if (s.find_first_of("{}") != std::string_view::npos) {
      return core::Fail("wildcard must be a whole segment in " + p.text_);
    }
    if (last && s.empty()) {
      // A final "/": the pattern holds the whole subtree below it.
      p.segments_.push_back({Kind::kRest, ""});
      continue;
    }
    // Literals are stored decoded because MatchPath compares decoded segments: a pattern "/a%20b"
    // and a path "/a%20b" both come down to "a b".
    auto literal = UnescapePathSegment(s);
    if (!literal) return core::Fail("bad escape in " + p.text_);
    p.segments_.push_back({Kind::kLiteral, *literal});
  }
  for (size_t i = 0; i < p.segments_.size(); ++i) {
    for (size_t j = i + 1; j < p.segments_.size(); ++j) {
      // Names must differ since each one becomes a key in the bindings. Segments that bind
      // nothing, "{$}" and the final "/", have empty text and are passed over.
      if (!p.segments_[i].text.empty() && p.segments_[i].kind != Kind::kLiteral &&
          p.segments_[j].kind != Kind::kLiteral && p.segments_[i].text == p.segments_[j].text) {
        return core::Fail("duplicate wildcard name in " + p.text_);
      }
    }
  }
  return p;
}

std::optional<PathValues> RoutePattern::MatchPath(std::string_view path) const {
  if (!path.starts_with("/")) return std::nullopt;
  std::vector<std::string_view> parts = SplitPath(path);
  PathValues values;
  size_t i = 0;
  for (const Segment& seg : segments_) {
    // For "/a/{r...}" and "/a/b/c%20d" the parts are "a", "b" and "c%20d"; with i at 1 the loop
    // binds r to "b/c d". For "/a/" the one part left is "", so r is bound to an empty string.
    if (seg.kind == Kind::kRest) {
      // The rest of the path after a slash (so "/a/" but not "/a" for "/a/"), its slashes
      // included, each segment decoded.
      if (i >= parts.size()) return std::nullopt;
      std::string joined;
      for (size_t k = i; k < parts.size(); ++k) {
        auto part = UnescapePathSegment(parts[k]);
        if (!part) return std::nullopt;
        if (k > i) joined.push_back('/');
        joined += *part;
      }
      if (!seg.text.empty()) values.emplace_back(seg.text, std::move(joined));
      return values;
    }
    if (i >= parts.size()) return std::nullopt;
    auto part = UnescapePathSegment(parts[i]);
    if (!part) return std::nullopt;
    switch (seg.kind) {
      case Kind::kLiteral:
        if (*part != seg.text) return std::nullopt;
        break;
      case Kind::kWildcard:
        // Without this test "/a/{x}" would also match "/a/" and bind x to nothing.
        if (part->empty()) return std::nullopt;
        values.emplace_back(seg.text, std::move(*part));
        break;
      case Kind::kEnd:
        // "{$}" stands for the empty segment after a final slash.
        if (!part->empty()) return std::nullopt;
        break;
      // Not reached, as the rest kind has returned above; the case keeps the switch complete over
      // the enum.
      case Kind::kRest:
        break;
    }
    ++i;
  }
  // Path segments left over mean the path is longer than the pattern: "/a" against "/a/b" ends
  // with i at 1 and two parts.
  if (i != parts.size()) return std::nullopt;
  return values;
}

bool RoutePattern::AllowsMethod(std::string_view method) const {
  return method_.empty() || method_ == method || (method_ == "GET" && method == "HEAD");
}

// The first segment with a different rank decides, from the left: "/a/{x}" has ranks 2, 1 and
// "/a/" has 2, 0, so the former goes first. On equal ranks the longer pattern wins, then the one
// with a method. Patterns of the same shape give false both ways, and literal text is not
// compared.
bool RoutePattern::MoreSpecificThan(const RoutePattern& other) const {
  auto rank = [](Kind k) {
    switch (k) {
      case Kind::kLiteral:
      case Kind::kEnd:
        return 2;
      case Kind::kWildcard:
        return 1;
      case Kind::kRest:
        return 0;
    }
    return 0;
  };
  size_t n = std::min(segments_.size(), other.segments_.size());
  for (size_t i = 0; i < n; ++i) {
    int a = rank(segments_[i].kind), b = rank(other.segments_[i].kind);
    if (a != b) return a > b;
  }
  if (segments_.size() != other.segments_.size()) {
    return segments_.size() > other.segments_.size();
  }
  return !method_.empty() && other.method_.empty();
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // The unsigned type keeps the shift below within the 16 digits for bytes from 0x80 up: 0xC3
  // gives 12 and 3, written "%C3".
  for (unsigned char c : segment) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.~$&+,;=:@").find(static_cast<char>(c)) !=
                           std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace zelk::http
