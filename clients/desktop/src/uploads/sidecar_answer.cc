/*
 * Turns an HTTP status and a raw body into one ordered JSON answer. The body is first made valid
 * UTF-8, then parsed, then sorted into success or failure by its status and its receipt. Text
 * members go through one lenient lookup, so an absent or wrongly typed one takes a default instead
 * of raising an error.
 */
#include "clients/desktop/src/uploads/sidecar_answer.h"

#include "clients/desktop/src/mining/output_lines.h"
#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::uploads {

using nlohmann::ordered_json;

namespace {

template <typename Json>
std::optional<std::string> TextOf(const Json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->template get<std::string>();
}

}  // namespace

ordered_json DirectUploadFailure(const std::string& code, const std::string& error) {
  return {{"ok", false}, {"error", error}, {"code", code}};
}

std::optional<std::string> JsonText(const nlohmann::json& v, const char* key) {
  return TextOf(v, key);
}

std::optional<std::string> JsonText(const ordered_json& v, const char* key) {
  return TextOf(v, key);
}

ordered_json SidecarAnswer(int status, std::string_view body) {
  const std::string text = mining::ToValidUtf8(body);
  core::Result<ordered_json> read = core::ReadJson(text);
  ordered_json value = read ? std::move(*read) : ordered_json();
  if (!read) {
    // The first 200 characters, not bytes.
    size_t end = 0;
    // DecodeRune gives the byte length of each character, so the cut falls between characters: 200
    // two-byte characters keep 400 bytes.
    for (int chars = 0; end < text.size() && chars < 200; ++chars) {
      end += core::DecodeRune(text, end).size;
    }
    value = ordered_json{{"error", text.substr(0, end)}};
  }
  // Presence is tested before operator[], which would insert a null for an absent key. Status 200
  // with the body {} falls through to the failure answer, with code "upload_failed" and status
  // 200.
  if (status >= 200 && status <= 299 && value.is_object() && value.contains("receipt") &&
      value["receipt"].is_object()) {
    return {{"ok", true},
            {"path", JsonText(value, "path").value_or("")},
            {"receipt", value["receipt"]}};
  }
  ordered_json out = DirectUploadFailure(JsonText(value, "code").value_or("upload_failed"),
                                 JsonText(value, "error").value_or("upload failed"));
  out["status"] = status;
  return out;
}

}  // namespace zelk::desktop::uploads
