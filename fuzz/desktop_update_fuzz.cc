// Feeds outside bytes to the readers of update installation: the release manifest (parsed,
// written canonically, its signature checked, its installer resolved) and the URLs a page or a
// redirect hands over (read, resolved, turned into a file name). None may crash; the canonical
// text reads back as the same document and is a fixed point; a file name never leaves its
// folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/desktop/src/update/canonical_json.h"
#include "clients/desktop/src/update/https_url.h"
#include "clients/desktop/src/update/installer_name.h"
#include "clients/desktop/src/update/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = ParseReleaseManifest(text)) {
    const std::string canonical = CanonicalJson(*manifest);
    auto back = ParseReleaseManifest(canonical);
    if (!back || CanonicalJson(*back) != canonical) std::abort();
    (void)VerifyManifestSignature(*manifest, zelk::eth::Address{});
    if (auto asset = ResolveReleaseAsset(*manifest, "linux_x64", "https://releases.example/d/")) {
      auto parts = ParseUrl(asset->url);
      if (!parts || parts->scheme != "https" || parts->host != "releases.example") std::abort();
    }
  }
  if (auto url = ParseUrl(text)) {
    const std::string name = InstallerFileName(1, url->path);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    (void)ResolveUrl("https://releases.example/d/", text);
  }
  return 0;
}
