// The URLs of update installation: read, resolved and compared through libcurl's URL parser,
// so that what is checked is what the download then fetches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::update {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, without brackets for IPv6
  std::string port;    // as written, empty when the URL names none
  std::string path;    // "/" at least, percent escapes kept
  std::string text;    // the whole URL in its normalised form
};

// Reads an absolute URL of any scheme. Error: "invalid URL".
[[nodiscard]] core::Result<UrlParts> ParseUrl(std::string_view text);

// `reference` (absolute, or relative to `base`) as an absolute URL, or nullopt when either
// cannot be read.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);

// The host and port of a URL as one text ("example.com", "example.com:8443").
std::string HostAndPort(const UrlParts& url);

}  // namespace zelk::desktop::update
