// An error a person reads. Its text is English, for logs and for callers that read only text;
// beside it, it names the key of the interface's text for it and that text's values, which the
// command channel hands the page (the answer's "text" member) so that the page says it in the
// interface's language. The key is one of the interface's tables; a test holds the keys the
// native side uses to both tables.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop {

// `values` is an object of texts and numbers.
core::Error SaidError(std::string_view key, const nlohmann::json& values, std::string english);

// {"key": ..., "values": {...}} of the said error `error` is or wraps; nothing for any other.
std::optional<nlohmann::json> SaidOf(const core::Error& error);

}  // namespace zelk::desktop
