/*
 * Reads a release manifest, checks who signed it and picks out one platform's installer. The steps
 * are separate functions that do not call each other: ResolveReleaseAsset never looks at the
 * signature, so its answer is worth only as much as an earlier VerifyManifestSignature on the same
 * object.
 */
#include "clients/desktop/src/update/release_manifest.h"

#include "clients/desktop/src/update/canonical_json.h"
#include "clients/desktop/src/update/https_url.h"
#include "clients/desktop/src/update/sha256_text.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"

namespace zelk::desktop::update {
namespace {

std::optional<std::string> TextMember(const nlohmann::ordered_json& doc, const std::string& key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

core::Result<nlohmann::ordered_json> ParseReleaseManifest(std::string_view body) {
  auto doc = core::ReadJson(body, kMaxManifestBytes);
  if (!doc || !doc->is_object()) return core::Fail("update manifest is invalid");
  return std::move(*doc);
}

bool VerifyManifestSignature(const nlohmann::ordered_json& manifest, const eth::Address& signer) {
  if (!manifest.is_object()) return false;
  const std::optional<std::string> sig = TextMember(manifest, "signature");
  // "0x" and two digits for each of 65 bytes make 132 characters.
  if (!sig || sig->size() != 132 || !(sig->starts_with("0x"))) return false;
  auto bytes = core::HexDecode(std::string_view(*sig).substr(2));
  if (!bytes || bytes->size() != 65) return false;
  // The signature cannot cover itself, so it is taken out of a copy and the caller's object keeps
  // it.
  nlohmann::ordered_json unsigned_part = manifest;
  unsigned_part.erase("signature");
  const std::string text = CanonicalJson(unsigned_part);
  const eth::Hash32 digest = eth::PersonalMessageDigest(core::AsBytes(text));
  auto key = eth::RecoverAnyS(digest, *bytes, eth::RecoveryIdForm::kZeroOneOr27_28);
  // Recovery alone proves nothing: a signature by a different key recovers to that key, and only
  // comparing the addresses tells them apart.
  return key.has_value() && eth::AddressOf(*key) == signer;
}

std::optional<ReleaseAsset> ResolveReleaseAsset(const nlohmann::ordered_json& manifest,
                                                std::string_view platform_key,
                                                std::string_view download_page) {
  if (platform_key.empty() || !manifest.is_object()) return std::nullopt;
  const std::string key(platform_key);
  const std::optional<std::string> url = TextMember(manifest, key);
  const std::optional<std::string> digest = TextMember(manifest, key + "_sha256");
  if (!url || !digest) return std::nullopt;
  // Capitals are lowered, but blanks around the digest are not forgiven.
  const std::optional<std::string> sha = NormalizeSha256(*digest, /*trim=*/false);
  if (!sha) return std::nullopt;
  const std::optional<std::string> resolved = ResolveUrl(download_page, *url);
  if (!resolved) return std::nullopt;
  auto page = ParseUrl(download_page);
  auto asset = ParseUrl(*resolved);
  // Checked after resolving, because the member may itself be an absolute URL that names another
  // host or port.
  if (!page || !asset || asset->scheme != "https" || HostAndPort(*asset) != HostAndPort(*page)) {
    return std::nullopt;
  }
  return ReleaseAsset{asset->text, *sha};
}

// Fixed at compile time. The empty key makes ResolveReleaseAsset answer nullopt.
std::string_view ThisPlatformKey() {
#if defined(__x86_64__)
  return "linux_x64";
#elif defined(__aarch64__)
  return "linux_arm64";
#else
  return "";
#endif
}

}  // namespace zelk::desktop::update
