#include "cmd/zelk-miner/store/shard_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/zelk-miner/store/tests/temp_dir.h"

namespace zelk::miner {
namespace {

using testing::TempDir;

constexpr const char* kIntent = "intent_one";
constexpr const char* kOther = "intent_two";
constexpr const char* kHash = "0xABCDEF01";
constexpr const char* kKey = "abcdef01";

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ShardStoreTest : public ::testing::Test {
 protected:
  ShardStoreTest() : store_(dir_.path(), os::LocalFileSystem(), [](std::string_view) {}) {}
  TempDir dir_;
  ShardStore store_;
};

TEST_F(ShardStoreTest, Paths) {
  const std::string d = dir_.path();
  EXPECT_EQ(store_.ShardDirFor(kIntent), d + "/intent_one");
  EXPECT_EQ(store_.ShardPath(kIntent, kHash), d + "/intent_one/abcdef01.bin");
  EXPECT_EQ(store_.PartialPath(kIntent, kHash), d + "/intent_one/abcdef01.bin.part");
  EXPECT_EQ(store_.PartialOwnerPath(kIntent, kHash),
            d + "/intent_one/abcdef01.bin.part.part.owner");
  EXPECT_EQ(store_.LegacyShardPath(kHash), d + "/abcdef01.bin");
  for (auto [intent, hash] : {std::pair{"Bad", kHash}, std::pair{kIntent, "0Xab"},
                              std::pair{"../x", kHash}, std::pair{kIntent, "zz"}}) {
    SCOPED_TRACE(std::string(intent) + " " + hash);
    EXPECT_EQ(store_.ShardPath(intent, hash), "");
    EXPECT_EQ(store_.PartialPath(intent, hash), "");
    EXPECT_EQ(store_.PartialOwnerPath(intent, hash), "");
  }
  EXPECT_EQ(store_.ShardDirFor("a/b"), "");
  EXPECT_EQ(store_.LegacyShardPath("xyz"), "");
}

TEST_F(ShardStoreTest, PutThenReadOpenAndStat) {
  ASSERT_TRUE(store_.PutShard(kIntent, kHash, core::AsBytes("shard bytes")));
  EXPECT_EQ(*store_.ReadShard(kIntent, "abcdef01"), "shard bytes");
  auto opened = store_.Open(kIntent, kHash);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 11u);
  EXPECT_FALSE(opened->location.legacy);
  EXPECT_EQ(*opened->file.ReadAt(6, 100), "bytes");
  auto stat = store_.StatShard(kIntent, kHash);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->first.path, store_.ShardPath(kIntent, kHash));
  EXPECT_EQ(stat->second, 11u);
  EXPECT_EQ(std::filesystem::status(store_.ShardDirFor(kIntent)).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Another intent has no such shard.
  auto other = store_.ReadShard(kOther, kHash);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(kNoSuchShard));
  EXPECT_EQ(other.error().Text(), "no such shard \"0xABCDEF01\" for intent \"intent_two\"");
}

// One intent named in its different forms: the bare digits a gateway's challenge list gives,
// the "intent_" form of the chain's views and of the uploads that copy them, and "0x".
const std::string kHex = std::string(62, 'e') + "42";
const std::string kChainForm = "intent_" + kHex;
const std::vector<std::string> kIntentForms = {kHex, kChainForm, "0x" + kHex, "intent_0x" + kHex};

TEST_F(ShardStoreTest, AShardStoredUnderOneFormOfTheIntentIsFoundUnderEveryOther) {
  for (const std::string& stored : kIntentForms) {
    SCOPED_TRACE("stored as " + stored);
    ASSERT_TRUE(store_.PutShard(stored, kHash, core::AsBytes("bytes of " + stored)));
    EXPECT_EQ(store_.ShardPath(stored, kHash), dir_.path() + "/" + kChainForm + "/abcdef01.bin");
    for (const std::string& asked : kIntentForms) {
      SCOPED_TRACE("asked as " + asked);
      EXPECT_EQ(*store_.ReadShard(asked, kHash), "bytes of " + stored);
      EXPECT_EQ(store_.StoredShardPath(asked, kHash), store_.ShardPath(kChainForm, kHash));
      auto stat = store_.StatShard(asked, kHash);
      ASSERT_TRUE(stat.has_value());
      EXPECT_FALSE(stat->first.legacy);
    }
  }
  // Every write went to the one canonical directory.
  size_t dirs = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++dirs;
  EXPECT_EQ(dirs, 1u);
}

TEST_F(ShardStoreTest, ShardsAnOlderStoreKeptUnderAnotherFormStayFound) {
  // An older store wrote each upload's directory as the upload named the intent.
  for (const std::string& old : {kHex, "0x" + kHex, "intent_0x" + kHex}) {
    SCOPED_TRACE(old);
    std::filesystem::remove_all(dir_.path() + "/" + kChainForm);
    std::filesystem::create_directories(dir_.path() + "/" + old);
    const std::string file = dir_.path() + "/" + old + "/" + kKey + ".bin";
    WriteText(file, "old bytes");
    for (const std::string& asked : kIntentForms) {
      SCOPED_TRACE("asked as " + asked);
      EXPECT_EQ(*store_.ReadShard(asked, kHash), "old bytes");
      EXPECT_EQ(store_.StoredShardPath(asked, kHash), file);
      EXPECT_EQ(store_.Open(asked, kHash)->location.path, file);
    }
    const std::vector<std::string> paths = store_.ShardPaths(kHex, kHash);
    EXPECT_NE(std::find(paths.begin(), paths.end(), file), paths.end());
    EXPECT_EQ(paths.front(), store_.ShardPath(kHex, kHash));
    std::filesystem::remove_all(dir_.path() + "/" + old);
  }
  // Nothing stored: the canonical path is where the shard would go.
  EXPECT_EQ(store_.StoredShardPath(kHex, kHash), store_.ShardPath(kChainForm, kHash));
  EXPECT_TRUE(store_.ReadShard(kHex, kHash).error().Is(kNoSuchShard));
}

TEST_F(ShardStoreTest, AFlatLegacyShardFollowsItsMetaFileInAnyFormOfTheIntent) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  WriteText(dir_ / (std::string(kKey) + ".meta"), R"({"intent_id":")" + kHex + R"("})");
  EXPECT_TRUE(store_.LegacyShardBelongsTo(kHash, kChainForm));
  EXPECT_EQ(*store_.ReadShard(kChainForm, kHash), "legacy");
  EXPECT_FALSE(store_.LegacyShardBelongsTo(kHash, "intent_" + std::string(64, 'f')));
}

TEST_F(ShardStoreTest, PutRefusesInvalidKeys) {
  auto st = store_.PutShard("Intent/x", kHash, core::AsBytes("x"));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kShardRefused));
  EXPECT_EQ(st.error().Text(), "refusing to store shard \"0xABCDEF01\" for intent \"Intent/x\"");
  EXPECT_FALSE(store_.PutShard(kIntent, "0x", core::AsBytes("x")).has_value());
}

TEST_F(ShardStoreTest, LegacyFallbackFollowsTheMetaFile) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  struct Case {
    const char* name;
    const char* meta;  // null: no .meta file
    const char* intent;
    bool served;
  };
  const Case cases[] = {
      {"no meta, any intent", nullptr, kOther, true},
      {"no meta, invalid intent id", nullptr, "Not/Valid", true},
      {"no meta, no intent", nullptr, "", false},
      {"no meta, blank intent", nullptr, "  ", false},
      {"meta names the intent", R"({"intent_id":"intent_one"})", kIntent, true},
      {"meta names another intent", R"({"intent_id":"intent_one"})", kOther, false},
      {"meta names the intent with blanks", R"({"intent_id":" intent_one "})", kIntent, true},
      {"meta unparsable", "{not json", kIntent, false},
      {"meta without intent_id", R"({"other":"x"})", kIntent, false},
  };
  const std::string meta_path = dir_ / (std::string(kKey) + ".meta");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(meta_path);
    if (c.meta != nullptr) WriteText(meta_path, c.meta);
    auto got = store_.ReadShard(c.intent, kHash);
    EXPECT_EQ(got.has_value(), c.served);
    if (got) {
      EXPECT_EQ(*got, "legacy");
      EXPECT_TRUE(store_.Open(c.intent, kHash)->location.legacy);
    } else {
      EXPECT_TRUE(got.error().Is(kNoSuchShard));
    }
  }
}

TEST_F(ShardStoreTest, LegacyShardIntentReadsTheMetaFile) {
  WriteText(dir_ / (std::string(kKey) + ".meta"), R"({"intent_id":"intent_one"})");
  EXPECT_EQ(store_.LegacyShardIntent(kHash), "intent_one");
  EXPECT_EQ(store_.LegacyShardIntent("0xffff"), "");
  EXPECT_EQ(store_.LegacyShardIntent("not hex"), "");
}

TEST_F(ShardStoreTest, TheIntentsOwnFileWinsOverTheLegacyOne) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  ASSERT_TRUE(store_.PutShard(kIntent, kHash, core::AsBytes("own")));
  EXPECT_EQ(*store_.ReadShard(kIntent, kHash), "own");
  EXPECT_EQ(*store_.ReadShard(kOther, kHash), "legacy");
}

TEST_F(ShardStoreTest, AnUnreadableShardFileIsAnErrorWithoutFallback) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  // A directory where the shard file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(store_.ShardPath(kIntent, kHash));
  auto got = store_.ReadShard(kIntent, kHash);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().Is(kNoSuchShard));
  EXPECT_EQ(got.error().Text(), "read " + store_.ShardPath(kIntent, kHash) + ": is a directory");
}

TEST_F(ShardStoreTest, ATempFileIsNeverReadAsAShard) {
  std::filesystem::create_directories(store_.ShardDirFor(kIntent));
  WriteText(store_.ShardPath(kIntent, kHash) + ".0123456789abcdef.tmp", "half");
  WriteText(store_.PartialPath(kIntent, kHash), "staged");
  auto got = store_.ReadShard(kIntent, kHash);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kNoSuchShard));
}

}  // namespace
}  // namespace zelk::miner
