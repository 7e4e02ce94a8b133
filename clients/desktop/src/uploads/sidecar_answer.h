// The reading of the upload sidecar's answer to POST /v1/upload into a direct upload's answer:
//   body   := JSON text (read as UTF-8, bytes that are not UTF-8 as U+FFFD); a body that does
//             not parse stands for {"error": its first 200 characters}
//   a 2xx status and an object "receipt"  -> {"ok": true, "path": the text "path" or "",
//                                             "receipt": the object unchanged, its members
//                                             in the sidecar's order}
//   anything else                         -> {"ok": false, "error": the text "error" or
//                                             "upload failed", "code": the text "code" or
//                                             "upload_failed", "status": the status}
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::uploads {

// Members in the order shown.
nlohmann::ordered_json SidecarAnswer(int status, std::string_view body);

// {"ok": false, "error": error, "code": code}.
nlohmann::ordered_json DirectUploadFailure(const std::string& code, const std::string& error);

// The member `key` of `v` when `v` is an object and the member is text.
std::optional<std::string> JsonText(const nlohmann::json& v, const char* key);
std::optional<std::string> JsonText(const nlohmann::ordered_json& v, const char* key);

}  // namespace zelk::desktop::uploads
