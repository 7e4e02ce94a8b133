// Values a test run of the program puts in place of its own. They are read only in test mode
// (ZELK_DESKTOP_TEST=1); any other start reads none of them, whatever its environment holds.
//
//   ZELK_DESKTOP_TEST_MIN_FREE_DISK   the free disk, in bytes, a mining start needs (on every
//                                     network), for machines whose disk is smaller than the
//                                     networks' floors: the native start, the miner's own
//                                     -min-free-disk and the page's start check all use it.
//   ZELK_DESKTOP_TEST_MINER_LISTEN    the listen address ("127.0.0.1:<port>") and the p2p one
//   ZELK_DESKTOP_TEST_MINER_P2P_LISTEN  (a multiaddr) a profile's miner settings start with, in
//                                     place of the defaults' fixed ports, so that the miners of
//                                     two test runs on one machine never want the same port.
//   ZELK_DESKTOP_TEST_RELEASE_BASE    "https://<host>[:<port>]", the release host both halves
//                                     of an update use in place of the build's (a test's
//                                     loopback host): the manifest at /desktop/version.json,
//                                     the installers under /desktop/.
//   ZELK_DESKTOP_TEST_UPDATE_SIGNER   the release signer's address in place of the build's;
//                                     read only with a release base.
//   ZELK_DESKTOP_TEST_RELEASE_CERT    a PEM certificate the native download and the webview
//                                     trust for that host besides the system's.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk::desktop {

// A release host of a test.
struct TestReleaseHost {
  std::string base;  // "https://<host>[:<port>]", without a trailing "/"
  std::string host;  // its host name, without the port
  std::string signer;
  std::string cert_file;  // empty when none is given
  std::string ManifestUrl() const { return base + "/desktop/version.json"; }
  std::string DownloadPage() const { return base + "/desktop/"; }
};

struct TestOverrides {
  std::optional<uint64_t> min_free_disk;
  // Non-empty texts as given; the page checks their form as it checks the settings.
  std::optional<std::string> miner_listen;
  std::optional<std::string> miner_p2p_listen;
  std::optional<TestReleaseHost> release;
};

// An environment variable's value, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The overrides of the environment `lookup` reads (this process's by default); none unless
// ZELK_DESKTOP_TEST is exactly "1". A value that is not a decimal number of bytes is ignored,
// and so is a release base that is not "https://" and a host (with an optional port) alone.
TestOverrides ReadTestOverrides(const EnvLookup& lookup = std::getenv);

// What the page is told of `overrides` before its own scripts run (the members of
// window.__ZELK_TEST_MODE__), or nothing when there is nothing to tell.
std::optional<nlohmann::json> TestModePageConfig(const TestOverrides& overrides);

}  // namespace zelk::desktop
