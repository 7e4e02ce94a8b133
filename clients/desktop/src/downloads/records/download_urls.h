// The URL operations of the native download side: the gateway's download URL, one encoded
// path segment, the endpoint form of a URL and the authority key of a retrieval node.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding/web_url.h"

namespace zelk::desktop::downloads {

// A-Z, a-z, 0-9, "-", ".", "_", "~" stay; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string PercentEncodeSegment(std::string_view text);
// base + "/download/" + the encoded value.
std::string GatewayDownloadUrl(std::string_view base, std::string_view value);
// scheme "://" host [":" port when not the default]: of an absolute http or https URL with a
// non-empty host; nothing otherwise.
std::optional<std::string> NormalizeGatewayUrl(std::string_view text);
bool IsHttpScheme(const encoding::WebUrl& url);
bool UrlHasHost(const encoding::WebUrl& url);
// An http or https URL without user name or password and with a non-empty host.
std::optional<encoding::WebUrl> ParseNodeUrl(std::string_view text);
// Whether `url` names a gateway on this machine (http or https on 127.0.0.1, localhost or
// [::1]), the interface's mark of a local network, whose nodes and miners are local too.
bool IsLocalGateway(std::string_view url);
// The host in lower case [":" port when not the default]; nothing without a host.
std::optional<std::string> AuthorityKey(const encoding::WebUrl& url);

}  // namespace zelk::desktop::downloads
