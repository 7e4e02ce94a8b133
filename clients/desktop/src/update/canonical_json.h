// The canonical text of a JSON value that a release manifest's signature covers: JSON without
// blanks or line breaks, object members sorted by key, as the release tooling and the web
// interface's JSON.stringify-based writer produce it:
//   value   := object | array | string | number | "true" | "false" | "null"
//   object  := "{" [ key ":" value { "," key ":" value } ] "}"   members in ascending order of
//              their keys' UTF-16 code units
//   array   := "[" [ value { "," value } ] "]"
//   string  := JSON.stringify's escaping: \" \\ \b \f \n \r \t, \u00xx (lower-case hex) for the
//              other control characters, every other character as itself (UTF-8)
//   number  := JsNumberText of the value read as a double ("null" for one that is not finite)
// For the keys release manifests use (lower-case letters, digits, "_" and "notesEn") the order
// is also the one a locale-aware comparison gives.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::desktop::update {

std::string CanonicalJson(const nlohmann::ordered_json& value);

}  // namespace zelk::desktop::update
