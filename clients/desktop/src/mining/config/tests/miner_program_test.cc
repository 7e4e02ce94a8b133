/*
 * Covers where the miner program is found and what environment it is started with.
 * FindMinerProgram takes a custom path from the settings or the environment if the allowance is
 * given, and otherwise the first regular file among the shipped candidates. The fixture builds a
 * small folder tree so that this choice meets real files. The remaining tests cover which program
 * files may be taken over from an earlier run, which variables reach the child, and which places
 * the build lists.
 */
#include "clients/desktop/src/mining/config/miner_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clients/desktop/src/command/said_error.h"

namespace zelk::desktop::mining {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a temporary folder whose first candidate is a directory and whose second is a
// regular file. A search that only asked whether the path exists would stop at the directory.
class MinerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("miner-program-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "res" / "zelk-miner");  // a folder named like the program
    std::ofstream(dir_ / "zelk-miner") << "#!/bin/sh\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> Candidates() const {
    return {(dir_ / "res" / "zelk-miner").string(), (dir_ / "zelk-miner").string()};
  }
  fs::path dir_;
};

TEST_F(MinerProgramTest, TheShippedProgramIsTheFirstRegularFile) {
  // A minerBin of blanks counts as not set, so no allowance is needed and the search goes on to
  // the shipped candidates.
  auto p = FindMinerProgram({{"minerBin", "   "}}, {}, Candidates());
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->program, (dir_ / "zelk-miner").string());
  EXPECT_EQ(p->working_dir, dir_.string());
  EXPECT_TRUE(p->initial_args.empty());

  const std::string missing = (dir_ / "res" / "zelk-miner").string();
  // Neither candidate is a regular file: the first is the fixture's directory, and the second must
  // not exist on the test machine. Its path is reported with ".." resolved, so
  // "/opt/zelk/bin/../zelk-miner" reads "/opt/zelk/zelk-miner".
  auto none = FindMinerProgram(json::object(), {}, {missing, "/opt/zelk/bin/../zelk-miner"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), NoMinerMessage({missing, "/opt/zelk/bin/../zelk-miner"}));
  // Besides its text, the error carries a key and values, which the next lines read; this
  // assertion keeps them from dereferencing an empty result.
  ASSERT_TRUE(SaidOf(none.error()));
  EXPECT_EQ((*SaidOf(none.error()))["key"], "min_err_no_miner_program");
  EXPECT_EQ((*SaidOf(none.error()))["values"]["places"], missing + ", /opt/zelk/zelk-miner");
}

// The refusal names the program this build makes and runs, each place it looked, and the ways
// to get one; never the names of another product's program or folders.
TEST_F(MinerProgramTest, NoProgramSaysWhatWasLookedForWhereAndHowToGetOne) {
  const std::string text =
      NoMinerMessage({"/usr/bin/../share/zelk-desktop/miner/zelk-miner", "/usr/bin/zelk-miner"});
  for (const char* part :
       {"zelk-miner", "/usr/share/zelk-desktop/miner/zelk-miner, /usr/bin/zelk-miner",
        "zelk-desktop package", "-DZELK_DEV_MINER=ON", "OSTREL_MINER_BIN",
        "OSTREL_MINER_ALLOW_CUSTOM=1", "No miner program"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " not in " << text;
  }
  for (const char* stale : {"ostrel-miner", "resources/miner"}) {
    EXPECT_EQ(text.find(stale), std::string::npos) << stale << " in " << text;
  }
}

TEST_F(MinerProgramTest, ACustomProgramNeedsAnAbsolutePathAndTheExplicitAllowance) {
  // The allowance has to be exactly "1": "true" and "01" are refused. With it, minerBin from the
  // settings wins, then OSTREL_MINER_BIN, then OSTREL_CHAINCTL_BIN, and a blank value is passed
  // over. A relative path is refused even with the allowance, with its own message.
  struct Case {
    const char* name;
    json config;
    EnvMap env;
    std::string program;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"relative, even allowed", {{"minerBin", "tools/miner"}}, {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}},
       "", kCustomRelativeMessage},
      {"allowance true", {{"minerBin", "/opt/m"}}, {{"OSTREL_MINER_ALLOW_CUSTOM", "true"}}, "",
       kCustomRefusedMessage},
      {"allowance 01", {{"minerBin", "/opt/m"}}, {{"OSTREL_MINER_ALLOW_CUSTOM", "01"}}, "",
       kCustomRefusedMessage},
      {"no allowance", json::object(), {{"OSTREL_MINER_BIN", "/opt/env"}}, "", kCustomRefusedMessage},
      {"config first", {{"minerBin", "/opt/m"}},
       {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_MINER_BIN", "/opt/env"}}, "/opt/m", ""},
      {"environment next", json::object(),
       {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_MINER_BIN", "/opt/env"},
        {"OSTREL_CHAINCTL_BIN", "/opt/ctl"}},
       "/opt/env", ""},
      {"chainctl last", json::object(),
       {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_MINER_BIN", " "},
        {"OSTREL_CHAINCTL_BIN", "/opt/ctl"}},
       "/opt/ctl", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = FindMinerProgram(c.config, c.env, Candidates());
    if (c.program.empty()) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().Text(), c.error);
    } else {
      ASSERT_TRUE(p.has_value()) << p.error().Text();
      EXPECT_EQ(p->program, c.program);
      // The working folder is the program's parent, so each accepted path in the table, such as
      // /opt/m, gives /opt.
      EXPECT_EQ(p->working_dir, "/opt");
    }
  }
}

// A miner an earlier run started through the environment's program is taken over at the next
// start; without the allowance, or with a relative path, only the shipped files count.
TEST(AdoptableMinerFilesTest, TheEnvironmentsAllowedProgramJoinsTheShippedOnes) {
  const std::vector<std::string> shipped = {"/usr/share/zelk-desktop/miner/zelk-miner"};
  // The environment's program is appended after the shipped files. A refused one is dropped
  // silently and the shipped list comes back alone, where FindMinerProgram would return an error.
  struct Case {
    const char* name;
    EnvMap env;
    std::vector<std::string> want;
  } cases[] = {
      {"none named", {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}}, shipped},
      {"named and allowed", {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_MINER_BIN", "/opt/m"}},
       {shipped[0], "/opt/m"}},
      {"chainctl", {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_CHAINCTL_BIN", "/opt/c"}},
       {shipped[0], "/opt/c"}},
      {"not allowed", {{"OSTREL_MINER_BIN", "/opt/m"}}, shipped},
      {"relative", {{"OSTREL_MINER_ALLOW_CUSTOM", "1"}, {"OSTREL_MINER_BIN", "m"}}, shipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AdoptableMinerFiles(c.env, shipped), c.want);
  }
}

TEST(ChildEnvTest, OnlyAllowlistedNonEmptyNamesPass) {
  // Names are matched with their case, so "Path" is dropped while "PATH" passes. TMP is dropped
  // because it is empty, and the key and LD_PRELOAD because they are not on the list.
  const EnvMap env = {{"PATH", "/usr/bin"},
                      {"Path", "/wrong/case"},
                      {"HOME", "/home/u"},
                      {"TMP", ""},
                      {"MINER_PRIVATE_KEY", "0xsecret"},
                      {"ProgramData", "/pd"},
                      {"LD_PRELOAD", "/evil.so"}};
  EXPECT_EQ(BuildChildEnv(env),
            (EnvMap{{"HOME", "/home/u"}, {"PATH", "/usr/bin"}, {"ProgramData", "/pd"}}));
}

TEST(ShippedCandidatesTest, OnlyInstalledPlacesUnlessADeveloperAsksForTheBuildTree) {
  const std::vector<std::string> c = ShippedMinerCandidates();
  // Stops the test before the indexing below if fewer than two places are listed.
  ASSERT_GE(c.size(), 2u);
  EXPECT_TRUE(c[0].ends_with("/../share/zelk-desktop/miner/zelk-miner"));
  EXPECT_TRUE(c[1].ends_with("/zelk-miner"));
#ifdef ZELK_DEV_MINER_EXPECTED
  // With the developer option the build tree's program comes third, so installed programs are
  // still tried first.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], ZELK_DEV_MINER_EXPECTED);
#else
  // The default build of any type: no program of the build tree ever receives a wallet key.
  EXPECT_EQ(c.size(), 2u);
  for (const std::string& path : c) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(path.starts_with(std::string(ZELK_BUILD_TREE) + "/cmd/"));
  }
#endif
}

}  // namespace
}  // namespace zelk::desktop::mining
