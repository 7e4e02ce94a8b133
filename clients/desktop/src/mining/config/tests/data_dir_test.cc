/*
 * Tests the choice of a data folder, the reading of its owner and shards, and the claim that
 * records a new owner. The cases work on real files in a temporary folder and check both the
 * returned values and the bytes left on disk. Only the failure test passes its own file system to
 * ClaimDataDir, to make one chosen step of the write fail.
 */
#include "clients/desktop/src/mining/config/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>

#include "platform/os/tests/fault_file_system.h"

namespace zelk::desktop::mining {
namespace {

namespace fs = std::filesystem;

// Two well-formed addresses, "0x" and 40 lower-case hex digits, which is also the form the record
// is expected to hold.
const std::string kA = "0x" + std::string(40, 'a');
const std::string kB = "0x" + std::string(40, 'b');

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep folders apart when several tests or test programs run
    // at once.
    dir_ = fs::temp_directory_path() /
           ("data-dir-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Touch(const fs::path& p, const std::string& text = "") {
    // The parents are made first because ofstream creates a file but no folders.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path dir_;
};

TEST_F(DataDirTest, ChoiceOfTheFolder) {
  // The text "./data/desktop-miner" is not taken as a user's folder: it leads to the same
  // per-network place as no setting or a blank one. A real path is used with its outer blanks
  // removed.
  EXPECT_EQ(PickMiningDataDir(std::string("./data/desktop-miner"), "/app", "mainnet"),
            "/app/miner/mainnet");
  EXPECT_EQ(PickMiningDataDir(std::nullopt, "/app", "testnet"), "/app/miner/testnet");
  EXPECT_EQ(PickMiningDataDir(std::string("  /srv/m  "), "/app", "testnet"), "/srv/m");
  EXPECT_EQ(PickMiningDataDir(std::string("   "), "/app", "testnet"), "/app/miner/testnet");
}

TEST_F(DataDirTest, ShardScanGoesOneLevelDown) {
  struct Case {
    const char* name;
    const char* file;
    bool shards;
  } cases[] = {
      {"top level, upper case", "shards/abc.BIN", true},
      {"intent folder", "shards/intent/abc.bin", true},
      {"two levels down", "shards/x/y/z.bin", false},
      {"other extension", "shards/notes.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as a folder name, so a shard from one case cannot be seen by the next.
    const fs::path d = dir_ / c.name;
    Touch(d / c.file);
    EXPECT_EQ(ReadDataDirOwner(d.string(), kA).has_shards, c.shards);
  }
}

TEST_F(DataDirTest, OwnershipAndBlocking) {
  const fs::path d = dir_ / "d";
  // Shards without an owner record are the first state: the folder is blocked although no owner
  // can be named.
  Touch(d / "shards" / "s.bin");
  DataDirInfo info = ReadDataDirOwner(d.string(), kA);
  EXPECT_TRUE(info.blocked);
  EXPECT_FALSE(info.owner.has_value());

  // The record is written with "0X" and capital digits, and the checks below expect it to match
  // kA, so the comparison must not depend on letter case.
  Touch(d / "miner-owner.json", R"({"minerAddress":"0X)" + std::string(40, 'A') + "\"}");
  info = ReadDataDirOwner(d.string(), kA);
  EXPECT_EQ(info.owner, kA);
  EXPECT_TRUE(info.same_owner);
  EXPECT_FALSE(info.blocked);
  // The shards are still there, so another wallet is blocked and its claim fails too.
  EXPECT_TRUE(ReadDataDirOwner(d.string(), kB).blocked);
  EXPECT_FALSE(ClaimDataDir(d.string(), kB).has_value());

  // Without shards another wallet takes the folder over, and the record names it.
  fs::remove_all(d / "shards");
  // The leading blank and the capital digits must not reach the record, which is compared with kB
  // below.
  ASSERT_TRUE(ClaimDataDir(d.string(), " 0x" + std::string(40, 'B')).has_value());
  std::ifstream in(d / "miner-owner.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The claim time between the two checked ends varies from run to run, so only the text around it
  // is compared.
  EXPECT_TRUE(text.starts_with("{\"claimedAtUnix\":")) << text;
  EXPECT_TRUE(text.ends_with(",\"minerAddress\":\"" + kB + "\",\"version\":1}")) << text;
  // No temporary file may remain after a successful claim.
  EXPECT_FALSE(fs::exists(d / "miner-owner.json.part"));
  EXPECT_EQ(ClaimDataDir(d.string(), "nope").error().Text(),
            "矿工地址格式不正确，无法记录数据目录归属。");
  // A folder that does not exist yet is created.
  EXPECT_TRUE(ClaimDataDir((dir_ / "new" / "deep").string(), kA).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "new" / "deep" / "miner-owner.json"));
}

// A full disk at any step of the owner record's write: the claim fails saying so, and the record
// before (the previous owner) stays whole.
TEST_F(DataDirTest, AClaimThatCannotBeWrittenKeepsTheRecordBefore) {
  using os::testing::FaultStep;
  for (FaultStep step : {FaultStep::kCreate, FaultStep::kAppend, FaultStep::kShortAppend,
                         FaultStep::kSync, FaultStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    const fs::path d = dir_ / ("d" + std::to_string(static_cast<int>(step)));
    // This claim uses the default file system, so a complete record for kA exists before the
    // failing one is tried.
    ASSERT_TRUE(ClaimDataDir(d.string(), kA).has_value());
    std::ifstream before_in(d / "miner-owner.json");
    const std::string before((std::istreambuf_iterator<char>(before_in)), {});
    // Each step gets a fresh folder and a fresh faulty file system, so an earlier failure cannot
    // influence the next one.
    os::testing::FaultFileSystem full(step, ENOSPC);
    auto claimed = ClaimDataDir(d.string(), kB, full);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_TRUE(claimed.error().Text().starts_with("commit owner marker: ")) << claimed.error().Text();
    EXPECT_NE(claimed.error().Text().find("no space left on device"), std::string::npos);
    std::ifstream after_in(d / "miner-owner.json");
    // The bytes are compared first, which also covers the claim time; reading the owner then shows
    // that the record still parses.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
    EXPECT_EQ(ReadDataDirOwner(d.string(), kA).owner, kA);
  }
}

}  // namespace
}  // namespace zelk::desktop::mining
