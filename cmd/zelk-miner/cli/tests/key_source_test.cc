/*
 * Drives ReadMinerKey with a Config and in-memory streams, one source combination per row. Each
 * row's expected text tells success from refusal, and the loop then checks the key, its source,
 * the warning and how often standard input was read. Two different keys are used, so the result
 * shows which source won. A separate test covers a standard input that can't be read.
 */
#include "cmd/zelk-miner/cli/key_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/zelk-miner/cli/tests/captured_io.h"

namespace zelk::miner {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kOtherHex = "1111111111111111111111111111111111111111111111111111111111111111";
// Repeated here because the constant in key_source.cc has internal linkage, so a change of wording
// there must be made here as well.
constexpr std::string_view kRequired =
    "zelk-miner: -gateway and the private key (-key-stdin, -key or MINER_PRIVATE_KEY) are "
    "required";
constexpr std::string_view kGateway = "https://gw.example/rpc";

struct KeyCase {
  std::string name;
  bool key_stdin;
  std::string stdin_bytes;
  std::string flag;
  std::optional<std::string> env;
  std::string gateway;
  // The key text (it begins with "0x") or the error text.
  std::string want;
  // Compared only when a key is returned. Rows that expect a refusal carry kStdin merely to fill
  // the field.
  KeySource source;
  // The WARN line's source name, or empty for no warning.
  std::string warn_source;
};

TEST(ReadMinerKey, SourcesPrecedenceTrimmingAndRefusals) {
  const std::string hex(kHex), other(kOtherHex), gw(kGateway), required(kRequired);
  const std::string key = "0x" + hex;
  const auto kStdin = KeySource::kStdin, kFlag = KeySource::kFlag,
             kEnv = KeySource::kEnvironment;
  // The rows pair each source with competing ones. The gateway is tested untrimmed, so a single
  // blank passes while an empty one is refused. An upper-case "0X" isn't recognised as a prefix
  // and gets "0x" put in front.
  const std::vector<KeyCase> cases = {
      {"stdin line with line feed", true, hex + "\n", "", {}, gw, key, kStdin, ""},
      {"stdin without line feed", true, key, "", {}, gw, key, kStdin, ""},
      {"stdin trimmed, only the first line", true, " \t" + key + " \r\n" + other + "\n", "", {},
       gw, key, kStdin, ""},
      {"stdin wins over -key and env", true, hex + "\n", other, other, gw, key, kStdin, ""},
      {"empty stdin line does not fall back", true, "\n" + other + "\n", other, other, gw,
       required, kStdin, ""},
      {"-key trimmed, wins over env", false, "", "  " + hex + "\n", other, gw, key, kFlag, "-key"},
      {"blank -key falls back to env", false, "", " \t ", " " + key + " ", gw, key, kEnv,
       "MINER_PRIVATE_KEY"},
      {"nothing set", false, "", "", {}, gw, required, kStdin, ""},
      {"env set but blank", false, "", "", "   ", gw, required, kStdin, ""},
      {"gateway empty", false, "", hex, {}, "", required, kStdin, ""},
      {"gateway of one blank passes", false, "", hex, {}, " ", key, kFlag, "-key"},
      {"0X kept for the tx client to refuse", false, "", "0X" + hex, {}, gw, "0x0X" + hex, kFlag,
       "-key"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedIo cap;
    cap.stdin_bytes = c.stdin_bytes;
    // Added only when the row has a value, which keeps an unset variable distinct from a blank
    // one.
    if (c.env) cap.env[std::string(kMinerKeyEnv)] = *c.env;
    Config config;
    config.key_stdin = c.key_stdin;
    config.key = c.flag;
    config.gateway = c.gateway;
    auto got = ReadMinerKey(config, cap.Io());
    // A chosen standard input is read exactly once, even if its line is empty, and otherwise not
    // at all.
    EXPECT_EQ(cap.stdin_reads, c.key_stdin ? 1 : 0);
    // The refusal text begins with "zelk-miner:", so a leading "0x" is enough to mark a success
    // row.
    if (c.want.starts_with("0x")) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->text, c.want);
      EXPECT_EQ(got->source, c.source);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
    if (c.warn_source.empty()) {
      // This also covers refusals: the "gateway empty" row has a key from -key, yet must log
      // nothing.
      EXPECT_EQ(cap.err, "");
    } else {
      EXPECT_THAT(cap.err, HasSubstr("WARN: the miner key came from " + c.warn_source +
                                     ", which other processes can read; use -key-stdin\n"));
    }
    // The key never reaches an output or an error text.
    for (const std::string_view secret : {kHex, kOtherHex}) {
      // Both constants lack "0x", so the search matches a key with or without its prefix.
      EXPECT_THAT(cap.err, Not(HasSubstr(secret)));
      EXPECT_THAT(cap.out, Not(HasSubstr(secret)));
      if (!got) {
        EXPECT_THAT(got.error().Text(), Not(HasSubstr(secret)));
      }
    }
  }
}

// A usable -key is set as well, which shows that a failed read ends the call instead of falling
// back to the flag.
TEST(ReadMinerKey, UnreadableStdinStops) {
  testing::CapturedIo cap;
  cap.stdin_error = "read /dev/stdin: bad file descriptor";
  Config config;
  config.key_stdin = true;
  config.gateway = std::string(kGateway);
  config.key = std::string(kHex);
  auto got = ReadMinerKey(config, cap.Io());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "zelk-miner: read private key from stdin: read /dev/stdin: bad file descriptor");
}

}  // namespace
}  // namespace zelk::miner
