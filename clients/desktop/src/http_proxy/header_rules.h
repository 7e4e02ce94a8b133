// Which headers pass the EVM proxy, in each direction. Neither the page's cookies and
// credentials nor hop-by-hop fields go upstream; nothing that would let an answer set cookies,
// widen its origin or lie about its framing comes back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/header.h"

namespace zelk::desktop::http_proxy {

// Request header names (lower case) that are dropped silently: the client sets the framing
// and host itself, and the page's ambient credentials ("cookie", "authorization") stay with
// the page.
bool DroppedRequestHeader(std::string_view lower_name);

// An RFC 9110 field name: one or more token characters.
bool ValidFieldName(std::string_view name);
// An RFC 9110 field value: no control byte other than horizontal tab, no 0x7F.
bool ValidFieldValue(std::string_view value);

// The upstream answer's headers that the page may see, names in lower case, in the client's
// order: "connection", "keep-alive", "set-cookie", "content-length", "content-encoding",
// "transfer-encoding" and "access-control-allow-origin" are dropped, and so is any field whose
// value holds a byte other than tab and 0x20..0x7E.
std::vector<std::pair<std::string, std::string>> FilterProxyResponseHeaders(
    const http::Header& header);

}  // namespace zelk::desktop::http_proxy
