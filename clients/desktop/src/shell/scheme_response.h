// Answers to requests of the page's own scheme: the whole answer in memory, its status, its
// content type and the headers every answer of the scheme carries, with any of the caller's own.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::desktop {

using SchemeHeaders = std::initializer_list<std::pair<const char*, const char*>>;

// Finishes `request` with `body` (copied) as its answer. The answer's headers replace WebKit's
// own, so they carry the content type as well, with "X-Content-Type-Options: nosniff" and then
// `extra` in order.
void FinishSchemeRequest(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
                         const char* type, SchemeHeaders extra = {});

// The same with `body` taken over instead of copied (bulk bytes): it is freed once WebKit has
// read it all or dropped the request, and `released` runs then, on whichever thread drops it.
void FinishSchemeRequestTaking(WebKitURISchemeRequest* request, unsigned status,
                               std::vector<uint8_t> body, const char* type,
                               std::function<void()> released, SchemeHeaders extra = {});

}  // namespace zelk::desktop
