/*
 * Cuts the host out of an authority in two independent ways. SplitHostPort is strict: it demands a
 * port and reports the first rule the text breaks. AuthorityHost accepts any text and drops only
 * what it recognizes as user information, port or brackets. Neither checks which characters the
 * host is made of.
 */
#include "platform/encoding/url_authority.h"

#include <algorithm>

namespace zelk::encoding {
namespace {

// Go's AddrError text: the address is left out when it is empty.
core::Error AddrError(std::string_view addr, std::string_view why) {
  if (addr.empty()) return core::Error::New(std::string(why));
  return core::Error::New("address " + std::string(addr) + ": " + std::string(why));
}

}  // namespace

core::Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(AddrError(hostport, kMissingPort));
  std::string_view host;
  // The two offsets let the stray-bracket checks below skip the pair that encloses the host;
  // without brackets both stay 0 and the whole text is searched.
  size_t open_search_from = 0;
  size_t close_search_from = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return std::unexpected(AddrError(hostport, "missing ']' in address"));
    }
    // This must come before hostport[end + 1] is read, which would otherwise lie past the end for
    // a text such as "[::1]".
    if (end + 1 == hostport.size()) return std::unexpected(AddrError(hostport, kMissingPort));
    if (end + 1 != colon) {
      // Either "]" is followed by something other than the port's colon, or there are more
      // colons after it.
      if (hostport[end + 1] == ':') return std::unexpected(AddrError(hostport, kTooManyColons));
      return std::unexpected(AddrError(hostport, kMissingPort));
    }
    host = hostport.substr(1, end - 1);
    open_search_from = 1;
    close_search_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // A colon before the last one is ambiguous without brackets, so "::1:80" is refused while
    // "[::1]:80" gives "::1" and "80".
    if (host.find(':') != std::string_view::npos) {
      return std::unexpected(AddrError(hostport, kTooManyColons));
    }
  }
  if (hostport.find('[', open_search_from) != std::string_view::npos) {
    return std::unexpected(AddrError(hostport, "unexpected '[' in address"));
  }
  if (hostport.find(']', close_search_from) != std::string_view::npos) {
    return std::unexpected(AddrError(hostport, "unexpected ']' in address"));
  }
  return HostPort{std::string(host), std::string(hostport.substr(colon + 1))};
}

std::string AuthorityHost(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // all_of is true for an empty range, so "h:" loses its colon too. In "[::1]" the text after
    // the last colon is "1]", which is not all digits, so the address stays whole.
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      authority = authority.substr(0, colon);
    }
  }
  if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  return std::string(authority);
}

}  // namespace zelk::encoding
