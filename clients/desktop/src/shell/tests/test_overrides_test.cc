// The values test mode puts in place of the program's own: read only in test mode, and only
// when they are numbers; what the page is told of them.
#include "clients/desktop/src/shell/test_overrides.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zelk::desktop {
namespace {

// The overrides of an environment that holds `env` alone.
TestOverrides ReadFrom(const std::map<std::string, std::string>& env) {
  // Answers as getenv does, with null for a variable that is not set, which keeps "not set" apart
  // from "empty". The pointer leads into the caller's map and holds only as long as that map is
  // unchanged.
  return ReadTestOverrides([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Test mode is on only for the exact value "1": "0" and "true" leave the floor unread. A number
// must fill the whole value, so "1GB" gives nothing rather than 1, while "0" is a real floor of
// zero and not an absent one.
TEST(TestOverridesTest, TheFreeDiskFloorIsReadInTestModeOnly) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<uint64_t> want;
  } cases[] = {
      {"test mode",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000"}},
       1000000},
      {"test mode, zero",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "0"}},
       0},
      {"no test mode", {{"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000"}}, std::nullopt},
      {"test mode off",
       {{"ZELK_DESKTOP_TEST", "0"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000"}},
       std::nullopt},
      {"test mode spelt otherwise",
       {{"ZELK_DESKTOP_TEST", "true"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1000000"}},
       std::nullopt},
      {"not a number",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "1GB"}},
       std::nullopt},
      {"negative",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", "-1"}},
       std::nullopt},
      {"empty",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MIN_FREE_DISK", ""}},
       std::nullopt},
      {"not set", {{"ZELK_DESKTOP_TEST", "1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestOverrides got = ReadFrom(c.env);
    EXPECT_EQ(got.min_free_disk, c.want);
    const auto page = TestModePageConfig(got);
    // Asks whether a floor is expected, not whether it is nonzero: the zero row comes through here
    // too and wants minFreeDiskBytes to be 0 on the page.
    if (c.want) {
      // An assertion that stops the test, since the next line dereferences the optional.
      ASSERT_TRUE(page.has_value());
      // Compares the whole object, so a key for an override that was not set would fail the row as
      // well.
      EXPECT_EQ(*page, nlohmann::json({{"minFreeDiskBytes", *c.want}}));
    } else {
      EXPECT_FALSE(page.has_value());
    }
  }
}

// The two addresses are independent: with the listen address alone the page gets minerListen and
// no minerP2pListen key. An empty address counts as not set, and with nothing set there is no page
// config at all, rather than an empty object.
TEST(TestOverridesTest, TheMinersListenAddressesAreReadInTestModeOnlyAndToldToThePage) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<nlohmann::json> page;
  } cases[] = {
      {"both",
       {{"ZELK_DESKTOP_TEST", "1"},
        {"ZELK_DESKTOP_TEST_MINER_LISTEN", "127.0.0.1:41234"},
        {"ZELK_DESKTOP_TEST_MINER_P2P_LISTEN", "/ip4/127.0.0.1/tcp/41235"}},
       nlohmann::json({{"minerListen", "127.0.0.1:41234"},
                       {"minerP2pListen", "/ip4/127.0.0.1/tcp/41235"}})},
      {"the listen address alone",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MINER_LISTEN", "127.0.0.1:41234"}},
       nlohmann::json({{"minerListen", "127.0.0.1:41234"}})},
      {"empty", {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_MINER_LISTEN", ""}}, std::nullopt},
      {"no test mode",
       {{"ZELK_DESKTOP_TEST_MINER_LISTEN", "127.0.0.1:41234"},
        {"ZELK_DESKTOP_TEST_MINER_P2P_LISTEN", "/ip4/127.0.0.1/tcp/41235"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestOverrides got = ReadFrom(c.env);
    // Both sides are optionals, so one comparison covers the rows with a config and those without.
    EXPECT_EQ(TestModePageConfig(got), c.page);
  }
}

// The base must be https with a host and at most a numeric port; a path, a user or a port such as
// "x" drops the whole release override. The host is kept without its port, so the loopback row
// with port 4431 yields the bare host.
TEST(TestOverridesTest, AReleaseHostIsReadInTestModeOnlyAndToldToThePage) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> host;
  } cases[] = {
      {"a loopback host with a port",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://127.0.0.1:4431"}},
       "127.0.0.1"},
      {"a name without a port",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://localhost"}},
       "localhost"},
      {"no test mode",
       {{"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://127.0.0.1:4431"}},
       std::nullopt},
      {"plain http",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "http://127.0.0.1:4431"}},
       std::nullopt},
      {"with a path",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://h.example/x"}},
       std::nullopt},
      {"with a user",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://u@h.example"}},
       std::nullopt},
      {"a port that is not one",
       {{"ZELK_DESKTOP_TEST", "1"}, {"ZELK_DESKTOP_TEST_RELEASE_BASE", "https://h.example:x"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, as the rows are const and the signer and certificate are added to each. With those
    // two present everywhere, a row that yields no release does so because of its base or its
    // missing test mode.
    std::map<std::string, std::string> env = c.env;
    env["ZELK_DESKTOP_TEST_UPDATE_SIGNER"] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
    env["ZELK_DESKTOP_TEST_RELEASE_CERT"] = "/tmp/host.pem";
    const TestOverrides got = ReadFrom(env);
    // Stops the test on a mismatch, because the rows with a host read through got.release below.
    ASSERT_EQ(got.release.has_value(), c.host.has_value());
    const auto page = TestModePageConfig(got);
    if (!c.host) {
      // The signer and certificate are set even here, so this also checks that without an accepted
      // base neither reaches the page.
      EXPECT_FALSE(page.has_value());
      continue;
    }
    // The base as given, port included: for the first row both page URLs keep 4431 although the
    // host checked next does not.
    const std::string base = env["ZELK_DESKTOP_TEST_RELEASE_BASE"];
    EXPECT_EQ(got.release->host, *c.host);
    EXPECT_EQ(got.release->cert_file, "/tmp/host.pem");
    ASSERT_TRUE(page.has_value());
    // The certificate's path is no part of the expected object, so the row fails if the page is
    // told of it.
    EXPECT_EQ(*page, nlohmann::json({{"release",
                                      {{"manifestUrl", base + "/desktop/version.json"},
                                       {"downloadPage", base + "/desktop/"},
                                       {"signer", env["ZELK_DESKTOP_TEST_UPDATE_SIGNER"]}}}}));
  }
}

}  // namespace
}  // namespace zelk::desktop
