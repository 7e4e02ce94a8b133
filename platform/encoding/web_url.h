// Absolute URLs read the way a web browser reads them (the WHATWG URL Standard's basic URL
// parser without a base URL), for code that must judge a URL exactly as a web page's own
// request facility would see it.
//
// What is read:
//   url       := scheme ":" rest        (leading and trailing C0 controls and blanks removed,
//                                        tab, line feed and carriage return dropped anywhere)
//   special   := "ftp" | "file" | "http" | "https" | "ws" | "wss"
//   special rest     := ("/" | "\")* [userinfo "@"] host [":" port] path ["?" query] ["#" fragment]
//   non-special rest := "//" authority path ... | opaque-path ["?" query] ["#" fragment]
// Hosts: "[" IPv6 "]", an IPv4 address in any of the standard's number forms (0x7f.1 is
// 127.0.0.1), or a domain, percent-decoded and lower-cased. Domains outside ASCII are refused
// (no IDNA mapping is made), as are forbidden code points. A port equal to the scheme's
// default is dropped. Path segments "." and ".." (also written with "%2e") are resolved; "\"
// separates segments of special URLs. Bytes outside the printable ASCII range and the
// characters of each part's percent-encode set are percent-encoded in the serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::encoding {

struct WebUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // The serialised host: a domain, dotted IPv4, or "[" IPv6 "]"; absent for an opaque path.
  // Present and empty only for a file URL or a non-special URL with an empty authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when none was given or it is the scheme's default
  std::string path;              // serialised: "/" at least for special URLs
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool IsSpecial() const;
  // The port, or the scheme's default port when there is one.
  std::optional<uint16_t> PortOrDefault() const;
  // The host without brackets around an IPv6 address.
  std::string BareHost() const;
  // The URL's serialisation (the href a browser shows).
  std::string Serialize() const;
};

// The default port of a special scheme ("http" 80, "https" 443, "ftp" 21, "ws" 80, "wss"
// 443); absent for other schemes.
std::optional<uint16_t> DefaultPortOf(std::string_view scheme);

// Parses `text` as an absolute URL; nullopt when the standard's parser would fail.
std::optional<WebUrl> ParseWebUrl(std::string_view text);

}  // namespace zelk::encoding
