/*
 * Rules for single mining settings, all working on text. The Is functions judge the form of a
 * value without resolving or connecting to anything; the others normalise an address, convert a
 * stake to wei, or derive the URL to announce. EndpointOrDerived builds on AnnounceUrlFromListen
 * to tell a default endpoint from a custom one. The conversions do not report bad input in detail,
 * so values are expected to be checked first.
 */
#include "clients/desktop/src/mining/config/value_rules.h"

#include <algorithm>
#include <array>

#include "platform/core/strconv.h"
#include "platform/encoding/web_url.h"

namespace zelk::desktop::mining {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The white space and line terminators that the page's String.prototype.trim removes, in
// UTF-8: it differs from Go's TrimSpace at U+0085 (kept) and U+FEFF (removed).
constexpr std::array<std::string_view, 25> kScriptTrimmed = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
    "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};

// Repeats until a full pass removes nothing, because the characters can be mixed in any order: in
// " \n" the newline is reached only after the blank is gone. Entries are whole UTF-8 sequences, so
// a character is never cut in half.
std::string_view TrimAsScriptTrims(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view w : kScriptTrimmed) {
      if (text.starts_with(w)) text.remove_prefix(w.size()), again = true;
      if (text.ends_with(w)) text.remove_suffix(w.size()), again = true;
    }
  }
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

// Limits the length, not the value: 99999 passes.
bool IsPortDigits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), IsDigit);
}

bool IsListenAddress(std::string_view text) {
  if (text.starts_with(':')) return IsPortDigits(text.substr(1));
  if (text.starts_with('[')) {
    const size_t close = text.find("]:");
    // In "[]:9090" the "]:" is found at 1, so a close below 2 means an empty host.
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view host = text.substr(1, close - 1);
    // Checks the characters only; the host is not parsed as an IPv6 address.
    for (char c : host) {
      if (!IsHexDigit(c) && c != ':' && c != '.') return false;
    }
    return IsPortDigits(text.substr(close + 2));
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // A colon is not allowed in the host, so an IPv6 address without brackets, such as "fe80::1:80",
  // is refused.
  for (char c : text.substr(0, colon)) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '-' && c != '.') return false;
  }
  return IsPortDigits(text.substr(colon + 1));
}

// Looks for "/protocol/" followed by one to five digits that end the text or meet a slash. A
// failed match does not settle it: the search goes on one character later, so "/tcp/x/tcp/5"
// passes, while "/tcp/123456" has too many digits.
bool MultiaddrComponentOk(std::string_view text, std::string_view protocol) {
  const std::string needle = "/" + std::string(protocol) + "/";
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    size_t end = at + needle.size();
    while (end < text.size() && IsDigit(text[end])) ++end;
    const size_t digits = end - (at + needle.size());
    if (digits >= 1 && digits <= 5 && (end == text.size() || text[end] == '/')) return true;
  }
  return false;
}

bool IsMultiaddr(std::string_view text) {
  const std::string_view t = core::TrimSpace(text);
  static constexpr std::array<std::string_view, 8> kStarts = {
      "/ip4/", "/ip6/", "/dns/", "/dns4/", "/dns6/", "/tcp/", "/udp/", "/p2p/"};
  const bool starts = std::any_of(kStarts.begin(), kStarts.end(),
                                  [&](std::string_view s) { return t.starts_with(s); });
  return starts && (MultiaddrComponentOk(t, "tcp") || MultiaddrComponentOk(t, "udp"));
}

bool IsHttpUrl(std::string_view text) {
  const std::string_view t = TrimAsScriptTrims(text);
  // Empty counts as valid, so a caller that needs a URL must test for emptiness itself.
  if (t.empty()) return true;
  const std::string lower = LowerAscii(t);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
  // comparison unnoticed.
  if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  const std::optional<encoding::WebUrl> url = encoding::ParseWebUrl(t);
  return url.has_value() && url->host.has_value() && !url->host->empty();
}

std::string NormalizeMinerAddress(std::string_view text) {
  const std::string t = LowerAscii(core::TrimSpace(text));
  // 42 is "0x" plus 40 digits. Lowering first lets "0X" through, and the length test makes
  // skipping two characters below valid.
  if (t.size() != 42 || !t.starts_with("0x")) return "";
  if (!std::all_of(t.begin() + 2, t.end(), IsHexDigit)) return "";
  return t;
}

// Shifts the decimal point 18 places by joining text, so no integer can overflow and no fraction
// is rounded. It expects text that passed the stake check, since it does not test for digits
// itself.
std::string ParseStakeAmount(std::string_view text) {
  const std::string_view t = core::TrimSpace(text);
  if (t.empty()) return "0";
  const size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  std::string fraction(dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1));
  // Pads the fraction to 18 digits: "1.5" becomes "1" and "5" with 17 zeros, giving
  // 1500000000000000000. A longer fraction would be cut here.
  fraction.resize(18, '0');
  std::string joined = std::string(whole) + fraction;
  // Drops leading zeros; when nothing but zeros is left, the result is "0" rather than empty text.
  const size_t first = joined.find_first_not_of('0');
  return first == std::string::npos ? "0" : joined.substr(first);
}

std::string AnnounceUrlFromListen(std::string_view listen) {
  std::string_view t = core::TrimSpace(listen);
  if (t.empty()) t = ":9090";
  // The brackets must stay in the URL, as they separate an IPv6 host from its port.
  if (t.starts_with('[')) return "http://" + std::string(t);
  const size_t colon = t.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return "http://localhost" + std::string(t);
  return "http://" + std::string(t);
}

std::string EndpointOrDerived(std::string_view endpoint, std::string_view configured_listen,
                              std::string_view used_listen) {
  const std::string_view e = core::TrimSpace(endpoint);
  if (!e.empty() && e != AnnounceUrlFromListen(configured_listen)) return std::string(e);
  return AnnounceUrlFromListen(used_listen);
}

}  // namespace zelk::desktop::mining
