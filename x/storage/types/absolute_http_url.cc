/*
 * Decides whether a text is an absolute http or https URL with a host, and trims Unicode white
 * space. IsAbsoluteHttpUrl takes the text apart from the outside: fragment, scheme, query, then
 * authority and path, checking escapes by the rules of each part. Nothing is decoded into a new
 * string; the helpers work on views and only answer whether the syntax holds. The URL check does
 * not trim, and a leading space makes it fail, so callers trim first if they want to allow one.
 */
#include "x/storage/types/absolute_http_url.h"

#include <cstdint>

#include "platform/core/strconv.h"

namespace zelk::storage {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that IsHex accepted; others give a meaningless number. 'F' gives 70 - 65 + 10
// = 15.
int Unhex(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

// Whether an ASCII byte must be percent-escaped in this part of a URL.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return false;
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
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        // A host or zone gets here only with '/', '?' or '@', which the first switch did not pass;
        // they end up as true.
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

// Whether percent-decoding `s` in this mode succeeds.
bool Unescapes(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and 0 + 2 >= 2 refuses it, while
      // "%41" passes.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      std::string_view esc = s.substr(i, 3);
      // A first digit below 8 means an ASCII byte, which a host must write plainly: "%41" is
      // refused and "%C3" accepted. "%25" is let through for the percent sign.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") return false;
      if (mode == Mode::kZone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // A zone may escape a percent sign, a space or whatever could stand unescaped in a host:
        // "%41" passes as 'A', "%2F" fails as '/'.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) return false;
      }
      i += 3;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are accepted unescaped; only ASCII is held to the host's character set.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return false;
    }
    ++i;
  }
  return true;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" passes as well, since the loop below then finds no character to refuse.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // In brackets the colons belong to the address, so the port is looked for only after the last
    // ']'.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // "[fe80::1%25en0]:80" is checked as "[fe80::1", "%25en0" and "]:80", because the zone has
      // escape rules of its own.
      return Unescapes(host.substr(0, zone), Mode::kHost) &&
             Unescapes(host.substr(zone, close - zone), Mode::kZone) &&
             Unescapes(host.substr(close), Mode::kHost);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  return Unescapes(host, Mode::kHost);
}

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
      // Only admits the sign; whether two hex digits follow is checked by Unescapes in
      // ParseAuthority.
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Parses an authority; gives false on a syntax error and sets `host_empty`.
bool ParseAuthority(std::string_view authority, bool& host_empty) {
  // The last '@' ends the user information: "a@b@host" has user information "a@b" and host "host".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!ValidHost(host)) return false;
  // Percent escapes below %80 are refused in a host, so the decoded host is empty exactly when
  // the written one is.
  host_empty = host.empty();
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return false;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return Unescapes(userinfo, Mode::kUserPassword);
  return Unescapes(userinfo.substr(0, colon), Mode::kUserPassword) &&
         Unescapes(userinfo.substr(colon + 1), Mode::kUserPassword);
}

// Folds only `a`, and only ASCII letters, so `b` must be given in lower case.
bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // the end of the last rune that is not white space
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    core::Rune r = core::DecodeRune(text, i);
    // A byte that does not decode counts as text, so it is kept and stops the trimming.
    bool space = r.valid && IsUnicodeSpace(r.value);
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      end = i + r.size;
    }
    i += r.size;
  }
  // All white space or empty: an empty view. Every result points into `text` and lives no longer
  // than it.
  if (!seen) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool IsAbsoluteHttpUrl(std::string_view text) {
  size_t hash = text.find('#');
  // Without a '#', `hash` is npos and this takes the whole text.
  std::string_view u = text.substr(0, hash);
  if (hash != std::string_view::npos && !Unescapes(text.substr(hash + 1), Mode::kFragment)) {
    return false;
  }
  for (char c : u) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
    // characters.
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }

  // The scheme: a letter, then letters, digits, '+', '-' or '.', up to the first ':'.
  std::string_view scheme;
  std::string_view rest = u;
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      scheme = u.substr(0, i);
      rest = u.substr(i + 1);
    }
    break;
  }
  if (!EqualsFolded(scheme, "http") && !EqualsFolded(scheme, "https")) return false;

  // The query is not checked.
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.substr(0, 2) != "//") return false;  // opaque or without authority: no host

  std::string_view authority = rest.substr(2);
  std::string_view path;
  // Cutting at the first '/' keeps a ':' or '@' in the path from being read as a port or user
  // information.
  if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
    path = authority.substr(slash);
    authority = authority.substr(0, slash);
  }
  bool host_empty = true;
  if (!ParseAuthority(authority, host_empty)) return false;
  if (!Unescapes(path, Mode::kPath)) return false;
  return !host_empty;
}

}  // namespace zelk::storage
