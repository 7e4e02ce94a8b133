/*
 * Runs ParseStartOptions over tables of accepted and refused command lines, then checks the JSON
 * StartPageConfig makes of given options. Refusals are matched by a piece of their message, so
 * rewording an error in the parser can mean changing the table here too.
 */
#include "clients/desktop/src/config/start_options.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

using Args = std::vector<std::string>;

TEST(StartOptionsTest, TakesTheGatewayAndTheFloorInEitherSpellingBesideLinks) {
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> gateway;
    std::optional<uint64_t> floor;
  };
  // The trimmed case loses its outer blanks but keeps the trailing slash, since the text is passed
  // on as typed. A floor of 0 must come back as a set optional holding 0, distinct from no floor.
  // In that case the floor also stands before its gateway with a link between them, so the pairing
  // can be judged only once the whole line is read.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"links only", {"ostrel://open/share/1", "x"}, std::nullopt, std::nullopt},
      {"gateway",
       {"--gateway", "https://gw.example.org/rpc"},
       "https://gw.example.org/rpc",
       std::nullopt},
      {"gateway with =", {"--gateway=http://10.0.0.2:8080"}, "http://10.0.0.2:8080", std::nullopt},
      {"trimmed", {"--gateway", "  http://127.0.0.1:9/ "}, "http://127.0.0.1:9/", std::nullopt},
      {"floor on loopback",
       {"--gateway", "http://127.0.0.1:40001", "--min-free-disk", "1000000000"},
       "http://127.0.0.1:40001",
       1'000'000'000},
      {"floor first, then link",
       {"--min-free-disk=0", "ostrel://a", "--gateway=http://localhost:8080"},
       "http://localhost:8080",
       0},
      {"IPv6 loopback",
       {"--gateway", "http://[::1]:8080", "--min-free-disk", "5"},
       "http://[::1]:8080",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseStartOptions(c.args);
    // Asserted rather than expected, since reading the members below needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->gateway, c.gateway);
    EXPECT_EQ(got->min_free_disk, c.floor);
  }
}

TEST(StartOptionsTest, RefusesWhatItCannotTakeAndSaysWhy) {
  struct Case {
    const char* name;
    Args args;
    const char* says;
  };
  const Case cases[] = {
      {"unknown option", {"--gatway", "http://a"}, "unknown option \"--gatway\""},
      {"no value", {"--gateway"}, "--gateway needs a value"},
      {"blank value", {"--gateway", "  "}, "--gateway needs the gateway's URL"},
      {"not a URL", {"--gateway", "127.0.0.1:8080"}, "is not an http(s) URL with a host"},
      {"other scheme", {"--gateway", "ftp://gw.example.org"}, "is not an http(s) URL"},
      {"no host", {"--gateway", "http://"}, "is not an http(s) URL with a host"},
      {"credentials", {"--gateway", "http://me:pw@gw.example.org"}, "user name or password"},
      {"query", {"--gateway", "http://gw.example.org/?x=1"}, "query or fragment"},
      {"fragment", {"--gateway", "http://gw.example.org/#top"}, "query or fragment"},
      {"not ASCII", {"--gateway", "http://gätewäy.example"}, "not written in ASCII"},
      {"twice", {"--gateway=http://a.example", "--gateway=http://b.example"}, "given twice"},
      {"floor not a number",
       {"--gateway", "http://127.0.0.1:1", "--min-free-disk", "1GB"},
       "--min-free-disk \"1GB\" is not a whole number of bytes"},
      {"negative floor",
       {"--gateway", "http://127.0.0.1:1", "--min-free-disk", "-1"},
       "not a whole number"},
      {"floor too large",
       {"--gateway", "http://127.0.0.1:1", "--min-free-disk", "18446744073709551616"},
       "not a whole number"},
      {"floor without gateway", {"--min-free-disk", "5"}, "only with a --gateway on 127.0.0.1"},
      {"floor for a remote gateway",
       {"--gateway", "https://testnet.rpc.zelk.network/rpc", "--min-free-disk", "5"},
       "only with a --gateway on 127.0.0.1"},
      {"another address of the loopback net",
       {"--gateway", "http://127.8.9.10:1", "--min-free-disk", "5"},
       "only with a --gateway on 127.0.0.1"},
      {"a host that only starts like loopback",
       {"--gateway", "http://127.0.0.1.example.org", "--min-free-disk", "5"},
       "only with a --gateway on 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseStartOptions(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Text().find(c.says), std::string::npos) << got.error().Text();
  }
}

TEST(StartOptionsTest, ThePageIsToldOnlyWhatWasGiven) {
  // No options gives no object at all rather than an empty one.
  EXPECT_EQ(StartPageConfig({}), std::nullopt);
  // The absent floor must leave its key out, not appear as null: the comparison covers the whole
  // object.
  EXPECT_EQ(StartPageConfig({.gateway = "http://127.0.0.1:9", .min_free_disk = std::nullopt}),
            (nlohmann::json{{"gateway", "http://127.0.0.1:9"}}));
  EXPECT_EQ(StartPageConfig({.gateway = "http://127.0.0.1:9", .min_free_disk = 7}),
            (nlohmann::json{{"gateway", "http://127.0.0.1:9"}, {"minFreeDiskBytes", 7}}));
}

}  // namespace
}  // namespace zelk::desktop
