/*
 * Turns an upload's body into an UploadRequest in two passes. A light scan first finds where the
 * first JSON value ends, without checking that it is well formed, and only that prefix goes to the
 * real JSON reader, which does the refusing. The fields are then read in a fixed order, and the
 * first one of the wrong type ends the decoding with its error.
 */
#include "cmd/zelk-miner/sidecar/upload_request.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/core/go_fields.h"
#include "platform/core/json_reader.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner::sidecar {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

size_t FirstJsonValueEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return text.size();
  const char first = text[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          // Skips the escaped character, so that \" does not close the string. A backslash at the
          // very end moves past the text, which ends the loop and returns the whole length.
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // Depth counts both bracket kinds together, so "{]" ends here at 2; the mismatch is left
        // for the reader to refuse.
        if (--depth <= 0) return i + 1;
      }
    }
    return text.size();
  }
  // A number or literal ends at the first delimiter.
  while (i < text.size() && !IsSpace(text[i]) && text[i] != '{' && text[i] != '[' &&
         text[i] != '"' && text[i] != ',' && text[i] != '}' && text[i] != ']') {
    ++i;
  }
  return i;
}

core::Result<uint64_t> ReadUint64JSON(std::string_view raw) {
  std::string_view t = core::TrimSpace(raw);
  // White space was trimmed outside the quotes only, so the text " 1" in quotes keeps its space
  // and fails to parse.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  auto v = core::ParseUint(t, 10, 64);
  if (!v) return core::Fail(core::Error::Wrap("nonce is not a uint64", v.error()));
  return *v;
}

core::Result<UploadRequest> DecodeUploadRequest(std::string_view body) {
  // Whatever follows the first value is dropped unread.
  const std::string_view first = body.substr(0, FirstJsonValueEnd(body));
  ASSIGN_OR_RETURN(nlohmann::ordered_json doc, core::ReadJson(first, kMaxUploadBody));
  if (!doc.is_object()) {
    return core::Fail(core::GoValueMismatch(doc, "main.sidecarUploadRequest"));
  }
  UploadRequest r;
  const core::GoFields f(doc, "sidecarUploadRequest");
  RETURN_IF_ERROR(f.Text("intent_id", r.IntentID));
  RETURN_IF_ERROR(f.Int32("segment_id", r.SegmentID));
  RETURN_IF_ERROR(f.Text("segment_root", r.SegmentRoot));
  RETURN_IF_ERROR(f.Int32("shard_index", r.ShardIndex));
  RETURN_IF_ERROR(f.Text("shard_hash", r.ShardHash));
  RETURN_IF_ERROR(f.Int64("shard_size", r.ShardSize));
  // The shard's text, nearly all of the body, moves out of the document instead of being
  // copied: a request holds it once.
  if (const nlohmann::ordered_json* data = f.Find("data_base64");
      data != nullptr && data->is_string()) {
    // The document is this function's own; the reader only finds the member in it.
    r.DataBase64 = std::move(const_cast<nlohmann::ordered_json*>(data)->get_ref<std::string&>());
  } else {
    // Reached when the key is absent, which is accepted, or when its value is not a string.
    RETURN_IF_ERROR(f.Text("data_base64", r.DataBase64));
  }
  ASSIGN_OR_RETURN(const nlohmann::ordered_json* auth, f.Object("auth", "main.sidecarAuthIn"));
  if (auth != nullptr) {
    const core::GoFields a(*auth, "sidecarAuthIn");
    RETURN_IF_ERROR(a.Text("signature", r.Auth.signature));
    // Dumping gives the number 42 as 42 and the string as "42" with its quotes, so one reader
    // serves both forms; 1.5 and -1 fail there.
    if (const auto* nonce = a.Find("nonce")) {
      // A JSON null reaches the reader as the text "null" too, and fails there.
      ASSIGN_OR_RETURN(r.Auth.nonce, ReadUint64JSON(nonce->dump()));
    }
    RETURN_IF_ERROR(a.Uint64("expiry", r.Auth.expiry));
  }
  return r;
}

}  // namespace zelk::miner::sidecar
