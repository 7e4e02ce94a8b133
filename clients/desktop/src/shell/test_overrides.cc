/*
 * Turns environment variables into optional settings, and those into the JSON object the page
 * gets. ReadTestOverrides stops at the switch unless it is on, then fills only the fields whose
 * text it accepts, so an unset field means that no override applies. TestModePageConfig copies the
 * set fields into the object; the certificate's path is the one value it leaves out.
 */
#include "clients/desktop/src/shell/test_overrides.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zelk::desktop {
namespace {

// The host of "https://<host>[:<port>]", or nothing for any other text.
std::optional<std::string> BaseHost(std::string_view base) {
  constexpr std::string_view kScheme = "https://";
  if (!base.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = base.substr(kScheme.size());
  const size_t colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  if (host.empty() || host.find_first_of("/?#@[]") != std::string_view::npos) return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(host);
}

}  // namespace

TestOverrides ReadTestOverrides(const EnvLookup& lookup) {
  TestOverrides out;
  const char* test = lookup("ZELK_DESKTOP_TEST");
  if (test == nullptr || std::string_view(test) != "1") return out;
  if (const char* floor = lookup("ZELK_DESKTOP_TEST_MIN_FREE_DISK"); floor != nullptr) {
    const std::string_view text(floor);
    uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // from_chars succeeds on a leading number, so "12x" would read as 12 without the check that it
    // stopped at the end; a value past 64 bits sets ec.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      out.min_free_disk = bytes;
    }
  }
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const char* value = lookup(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
  };
  out.miner_listen = text("ZELK_DESKTOP_TEST_MINER_LISTEN");
  out.miner_p2p_listen = text("ZELK_DESKTOP_TEST_MINER_P2P_LISTEN");
  if (const char* base = lookup("ZELK_DESKTOP_TEST_RELEASE_BASE"); base != nullptr) {
    if (auto host = BaseHost(base)) {
      // Looked up only once the base was accepted; a missing one becomes empty text rather than
      // dropping the release.
      const char* signer = lookup("ZELK_DESKTOP_TEST_UPDATE_SIGNER");
      const char* cert = lookup("ZELK_DESKTOP_TEST_RELEASE_CERT");
      out.release = TestReleaseHost{.base = base,
                                    .host = *host,
                                    .signer = signer != nullptr ? signer : "",
                                    .cert_file = cert != nullptr ? cert : ""};
    }
  }
  return out;
}

std::optional<nlohmann::json> TestModePageConfig(const TestOverrides& overrides) {
  nlohmann::json page = nlohmann::json::object();
  if (overrides.min_free_disk) page["minFreeDiskBytes"] = *overrides.min_free_disk;
  if (overrides.miner_listen) page["minerListen"] = *overrides.miner_listen;
  if (overrides.miner_p2p_listen) page["minerP2pListen"] = *overrides.miner_p2p_listen;
  if (overrides.release) {
    page["release"] = {{"manifestUrl", overrides.release->ManifestUrl()},
                       {"downloadPage", overrides.release->DownloadPage()},
                       {"signer", overrides.release->signer}};
  }
  if (page.empty()) return std::nullopt;
  return page;
}

}  // namespace zelk::desktop
