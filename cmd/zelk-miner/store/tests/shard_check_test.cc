#include "cmd/zelk-miner/store/shard_check.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

ShardCheck Sample() {
  ShardCheck c;
  c.key = std::string(64, 'a');
  c.file.device = 2049;
  c.file.inode = 1234567;
  c.file.size = 8 << 20;
  c.file.mtime_unix_nanos = 1700000000123456789;
  c.file.ctime_unix_nanos = 1700000000223456789;
  c.checked_unix = 1700000001;
  return c;
}

TEST(ShardCheckTest, RecordReadsBackAsWritten) {
  const ShardCheck c = Sample();
  const std::string text = EncodeShardCheck(c);
  EXPECT_EQ(text, "shard-check 1 " + c.key +
                      " 2049 1234567 8388608 1700000000123456789 1700000000223456789 "
                      "1700000001\n");
  const auto back = DecodeShardCheck(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(EncodeShardCheck(*back), text);
}

TEST(ShardCheckTest, MalformedRecordsAreMissing) {
  const std::string good = EncodeShardCheck(Sample());
  const std::string cases[] = {"",
                               good.substr(0, good.size() - 1),
                               good.substr(0, good.size() / 2),
                               "shard-check 2" + good.substr(13),
                               good.substr(0, 14) + "AA" + good.substr(16),
                               good.substr(0, good.size() - 1) + " 5\n",
                               good.substr(0, good.size() - 2) + "x\n",
                               "shard-check 1 ab 1 2 3 4 5 \n",
                               "shard-check 1 ab -1 2 3 4 5 6\n"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(DecodeShardCheck(c).has_value());
  }
}

// A record holds for the same file, key and hour only.
TEST(ShardCheckTest, HoldsOnlyForTheFileAsChecked) {
  const ShardCheck c = Sample();
  const int64_t now = c.checked_unix + 10;
  EXPECT_TRUE(ShardCheckHolds(c, c.file, c.key, now));
  struct Case {
    const char* name;
    void (*change)(os::FileInfo&);
  } cases[] = {
      {"device", [](os::FileInfo& f) { ++f.device; }},
      {"inode", [](os::FileInfo& f) { ++f.inode; }},
      {"size", [](os::FileInfo& f) { --f.size; }},
      {"modification time", [](os::FileInfo& f) { ++f.mtime_unix_nanos; }},
      {"change time", [](os::FileInfo& f) { ++f.ctime_unix_nanos; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    os::FileInfo changed = c.file;
    k.change(changed);
    EXPECT_FALSE(ShardCheckHolds(c, changed, c.key, now));
  }
  EXPECT_FALSE(ShardCheckHolds(c, c.file, std::string(64, 'b'), now));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, "", now));
  EXPECT_TRUE(ShardCheckHolds(c, c.file, c.key, c.checked_unix + kShardRecheckSeconds - 1));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, c.key, c.checked_unix + kShardRecheckSeconds));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, c.key, c.checked_unix - 1)) << "a record from the future";
}

}  // namespace
}  // namespace zelk::miner
