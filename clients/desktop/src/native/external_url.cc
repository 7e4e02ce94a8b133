/*
 * Rebuilds a URL from its parts instead of passing the input through. The text is cleaned first,
 * then the scheme is read; a mailto remainder is encoded whole, while an http(s) remainder is
 * split into user info, host and tail. The host is checked and lower-cased, and the other parts
 * are percent-encoded.
 */
#include "clients/desktop/src/native/external_url.h"

#include <cctype>

namespace zelk::desktop {
namespace {

bool IsTrimmed(unsigned char c) { return c <= 0x20; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A '%' is copied as it stands, so an escape already in the text is not encoded twice. Other bytes
// are written from their high and low four bits: 0xE9 becomes "%E9".
void AppendEncoded(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::optional<std::string> NormaliseExternalUrl(std::string_view url) {
  while (!url.empty() && IsTrimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && IsTrimmed(url.back())) url.remove_suffix(1);
  std::string text;
  for (char c : url) {
    // Dropped before the scheme is read, so a line break inside "ht\ntp:" still gives "http".
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(Lower(c));
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);
  std::string out = scheme + ":";
  if (scheme == "mailto") {
    for (char c : rest) AppendEncoded(out, static_cast<unsigned char>(c));
    return out;
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // Special schemes treat backslashes as slashes.
  std::string r(rest);
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  size_t slashes = 0;
  while (slashes < r.size() && r[slashes] == '/') ++slashes;
  std::string_view after = std::string_view(r).substr(slashes);
  size_t host_end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, host_end);
  // The last '@' ends the user info, so in "a@b@host" the host is "host".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A port stays in `host`, so ":80" alone has to be refused here as a missing host.
  if (host.empty() || host.front() == ':') return std::nullopt;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '^' || c == '|' || c == '%') {
      return std::nullopt;
    }
  }
  out.append("//");
  if (at != std::string_view::npos) {
    for (char c : authority.substr(0, at + 1)) AppendEncoded(out, static_cast<unsigned char>(c));
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // no IDNA here
    out.push_back(Lower(c));
  }
  std::string_view tail =
      host_end == std::string_view::npos ? std::string_view() : after.substr(host_end);
  if (tail.empty() || tail.front() != '/') out.push_back('/');
  for (char c : tail) AppendEncoded(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace zelk::desktop
