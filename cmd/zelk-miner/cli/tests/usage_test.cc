// The usage text against Go's: testing/vectors/flag/zelk_miner_usage.txt is what Go's flag
// package prints for the same 56 flags behind the same header (see gen.go there).
#include "cmd/zelk-miner/cli/usage.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/flags.h"
#include "testing/vectors/vector_file.h"

namespace zelk::miner {
namespace {

std::string GoUsageText() {
  return vectors::SourceText("testing/vectors/flag/zelk_miner_usage.txt");
}

TEST(Usage, MatchesGoByteForByte) {
  Config config;
  flag::FlagSet set("zelk-miner");
  DefineFlags(set, config);
  std::string out;
  set.SetOutput([&](std::string_view b) { out.append(b); });
  PrintUsage(set);
  const std::string go = GoUsageText();
  ASSERT_GT(go.size(), 685u);
  EXPECT_EQ(out, go);
}

TEST(Usage, HeaderIs685BytesEndingWithFlags) {
  EXPECT_EQ(kUsageHeader.size(), 685u);
  EXPECT_TRUE(kUsageHeader.ends_with("\n\nFlags:\n"));
  EXPECT_EQ(GoUsageText().substr(0, 685), kUsageHeader);
  // The comments of the daemon and help lines begin in column 38.
  for (const std::string_view comment : {"run the miner daemon", "show this help"}) {
    const size_t at = kUsageHeader.find(comment);
    ASSERT_NE(at, std::string_view::npos);
    const size_t line_start = kUsageHeader.rfind('\n', at) + 1;
    EXPECT_EQ(at - line_start + 1, 38u) << comment;
  }
}

TEST(Usage, FiftySixFlagsWhoseDefaultsAreConfigDefaults) {
  Config config;
  config.gateway = "changed";
  config.gas = 1;
  flag::FlagSet set("zelk-miner");
  DefineFlags(set, config);
  int n = 0;
  set.VisitAll([&](const flag::Flag& f) {
    ++n;
    // A default of the listing reads back as itself.
    EXPECT_EQ(f.value->String(), f.def_value) << f.name;
  });
  EXPECT_EQ(n, kFlagCount);
  // Defining resets each field to its default.
  EXPECT_EQ(config.gateway, "");
  EXPECT_EQ(config.gas, 2'000'000u);
}

}  // namespace
}  // namespace zelk::miner
