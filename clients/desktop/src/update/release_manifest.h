// The release manifest, one JSON object the release host serves:
//   version            text, numbers separated by dots, optionally after "v"
//   notes, notesEn     release notes
//   <platform>         URL of that platform's installer, absolute or relative to the download
//                      page: "win", "mac_arm64", "mac_x64", "linux_x64", "linux_arm64"
//   <platform>_sha256  its SHA-256, 64 hexadecimal digits
//   signature          "0x" and 130 hexadecimal digits: a 65-byte secp256k1 signature (r, s, v
//                      with v 0, 1, 27 or 28) over CanonicalJson of the object without this
//                      member, as an Ethereum signed message (EIP-191)
// Further members are allowed and signed like the others. Everything here is outside input
// until the signature has been checked against the release signer's address.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/eth/address.h"

namespace zelk::desktop::update {

// A manifest is a few kilobytes; a larger body is not one.
inline constexpr size_t kMaxManifestBytes = 256 * 1024;

// The manifest object in `body`. Error: "update manifest is invalid" (not one JSON object, too
// large or too deep).
[[nodiscard]] core::Result<nlohmann::ordered_json> ParseReleaseManifest(std::string_view body);

// True when the manifest's signature is well-formed and recovers to `signer`.
bool VerifyManifestSignature(const nlohmann::ordered_json& manifest, const eth::Address& signer);

struct ReleaseAsset {
  std::string url;     // absolute, normalised
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The installer that the member `platform_key` (with `platform_key` + "_sha256") names, its URL
// resolved against `download_page`; nullopt when either member is missing or not a text, the
// digest is not 64 hexadecimal digits, or the URL is not HTTPS on the download page's host and
// port.
std::optional<ReleaseAsset> ResolveReleaseAsset(const nlohmann::ordered_json& manifest,
                                                std::string_view platform_key,
                                                std::string_view download_page);

// "linux_x64" or "linux_arm64" for this build's processor; empty for any other.
std::string_view ThisPlatformKey();

}  // namespace zelk::desktop::update
