// Answers to requests of the page's own scheme: the whole answer in memory, its status, its
// content type and the headers every answer of the scheme carries, with any of the caller's own.
#pragma once

#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zelk::desktop {

// Finishes `request` with `body` (copied) as its answer. The answer's headers replace WebKit's
// own, so they carry the content type as well, with "X-Content-Type-Options: nosniff" and then
// `extra` in order.
void FinishSchemeRequest(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
                         const char* type,
                         std::initializer_list<std::pair<const char*, const char*>> extra = {});

}  // namespace zelk::desktop
