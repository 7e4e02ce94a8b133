// upload_via_sidecar: one shard of the web interface's upload engine posted to the upload
// sidecar's /v1/upload, every outcome turned into one answer:
//   success  {"ok": true, "path": <text>, "receipt": <the sidecar's receipt object>}
//   failure  {"ok": false, "error": <text>, "code": <snake_case>[, "status": <HTTP status>]}
// with the codes "invalid_request" ("empty shard", "shard too large"), "sidecar_unavailable"
// ("invalid gateway" or the manager's start error), "aborted", "timeout" ("sidecar upload
// timed out"), "upload_failed" (the HTTP client's error), or the sidecar's own code and error
// (with `status`) when it answered without a receipt.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/uploads/sidecar_manager.h"

namespace zelk::desktop::uploads {

// The longest shard text forwarded: the sidecar's own limit on a request body (96 MiB).
inline constexpr size_t kMaxShardBase64 = 100'663'296;
inline constexpr auto kSidecarUploadTimeout = std::chrono::seconds(150);

// The gateway as the sidecar is chosen by: trimmed of Unicode white space and of every
// trailing "/"; empty when it does not begin with "http://" or "https://" (lower case).
std::string NormaliseSidecarGateway(std::string_view gateway);

// `payload` is a JSON object (uploads_direct answers anything else itself). It is forwarded
// as the request body, its members unchanged (the shard's text, sent from `payload` itself
// without a copy, comes first). With "data_held": true the shard is the one the manager's
// HeldShards gathered under the payload's `request_id` (taken out whatever the outcome; "empty
// shard" when there is none), its text written from its bytes as the request goes, as
// "data_base64" in place of the flag. While the upload waits for the sidecar's answer to begin, a
// non-empty `request_id` of the payload can cancel it through the manager's CancelRegistry.
nlohmann::ordered_json UploadViaSidecar(
    UploadSidecarManager& manager, const nlohmann::json& payload,
    std::chrono::milliseconds timeout = kSidecarUploadTimeout);

}  // namespace zelk::desktop::uploads
