// The reason phrase of an HTTP status code, as Go's http.StatusText gives it.
#pragma once

#include <string_view>

namespace zelk::http {

// "Not Found" for 404 and so on; empty for a code without a registered phrase.
std::string_view StatusText(int status);

}  // namespace zelk::http
