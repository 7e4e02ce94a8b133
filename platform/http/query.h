// Query texts of request targets ("a=1&b=x%20y"), read as Go's url.ParseQuery reads them:
// pairs split on "&", "+" as a space, percent escapes decoded; a pair with a semicolon or a
// malformed escape is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::http {

// The first value of `name`, or nothing when the query has none.
std::optional<std::string> QueryFirst(std::string_view raw_query, std::string_view name);

// Go's url.QueryUnescape; nothing for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view text);

}  // namespace zelk::http
