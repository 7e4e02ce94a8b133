/*
 * Holds the character tables and splitting steps from which the URL parsers are built.
 * ValidUrlAuthority cuts at the last "@" and sends the host and the user information through
 * separate checks, both of which end in UrlUnescapes. That function tests escapes in each mode and
 * consults ShouldEscape only for hosts and zones. Nothing is decoded or copied: the functions
 * answer yes or no, or return views into their argument.
 */
#include "platform/encoding/url_syntax.h"

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return core::HexDigitValue(c) >= 0; }
int Unhex(char c) { return core::HexDigitValue(c); }

using Mode = UrlMode;

// Whether an ASCII byte must be percent-escaped in this part of a URL (Go's shouldEscape).
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return false;
  // Hosts and zones allow these characters besides letters and digits; "-_.~" are accepted by the
  // next switch. What is left, such as "/", "?", "@" or a blank, falls through to the final true.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // A bare "?" would start the query, so it is the one character of this group that a path
          // must escape.
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Whether percent-decoding `s` in this mode succeeds (Go's unescape).
}  // namespace

bool UrlUnescapes(std::string_view s, UrlMode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // Two characters must follow the "%". In "%41" i + 2 is 2 and the size is 3, so it passes;
      // "%4" fails before anything past the end is read.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      std::string_view esc = s.substr(i, 3);
      // A first digit below 8 means an ASCII byte, which a host may not write as an escape, so
      // "%41" is refused and "%C3" passes. "%25" is let through because it introduces a zone.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") return false;
      if (mode == Mode::kZone) {
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // A zone may escape only "%", a blank, or a byte that a host could hold unescaped: "%20"
        // passes, while "%2F" and "%C3" do not.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) return false;
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    // Unescaped bytes from 0x80 up are accepted in every mode. In a path, user information or
    // fragment, unescaped characters are not tested here at all.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return false;
    }
    ++i;
  }
  return true;
}

namespace {

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
    // The zone runs from "%25" up to the bracket and has looser escape rules, so the host is
    // checked in three pieces: "[::1%25en0]:9" gives "[::1", "%25en0" and "]:9".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return UrlUnescapes(host.substr(0, zone), Mode::kHost) &&
             UrlUnescapes(host.substr(zone, close - zone), Mode::kZone) &&
             UrlUnescapes(host.substr(close), Mode::kHost);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // The last colon must begin a port, so "h:8x" fails on ":8x", while "h:" passes with an empty
    // one.
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  return UrlUnescapes(host, Mode::kHost);
}

// "@" is allowed because the authority is cut at its last one, which leaves earlier ones in here.
// "%" is let through too; whether its escape is well formed is tested afterwards by UrlUnescapes.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlpha(c) || IsDigit(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool ValidUrlAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!ValidHost(host)) return false;
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return false;
  // The user name ends at the first colon, so "u:p:q" is checked as "u" and "p:q".
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return UrlUnescapes(userinfo, Mode::kUserPassword);
  return UrlUnescapes(userinfo.substr(0, colon), Mode::kUserPassword) &&
         UrlUnescapes(userinfo.substr(colon + 1), Mode::kUserPassword);
}

std::string_view UrlAuthorityHost(std::string_view authority) {
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

std::optional<std::string_view> UrlWithoutFragment(std::string_view text) {
  const size_t hash = text.find('#');
  std::string_view u = text.substr(0, hash);
  // The fragment is tested for escapes only; the control byte loop below covers just the text
  // before "#".
  if (hash != std::string_view::npos && !UrlUnescapes(text.substr(hash + 1), Mode::kFragment)) {
    return std::nullopt;
  }
  for (char c : u) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return std::nullopt;
  }
  return u;
}

UrlSchemeSplit SplitUrlScheme(std::string_view u) {
  UrlSchemeSplit out;
  out.rest = u;
  // The scan ends at the first character that cannot belong to a scheme, and only a colon there
  // makes one. "host:80" gives the scheme "host" and the rest "80"; "h.example/p" stops at the
  // slash and stays whole in rest.
  for (size_t i = 0; i < u.size(); ++i) {
    const char c = u[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter. "1a:b" therefore has none, which is not an error here:
      // ok stays true, and the callers refuse the colon themselves.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        out.ok = false;  // missing protocol scheme
        return out;
      }
      out.has_scheme = true;
      out.scheme = u.substr(0, i);
      out.rest = u.substr(i + 1);
    }
    break;
  }
  return out;
}

}  // namespace zelk::encoding
