/*
 * Exercises the record of a passed shard check and the sample it carries. A record is encoded to
 * one line of text, decoded again, and compared with a file's metadata, the key and the current
 * time to decide whether it still holds. The sample tests cover which byte windows of a shard are
 * read and that a changed byte inside one alters the result.
 */
#include "cmd/zelk-miner/store/shard_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/zelk-miner/store/shard_sample.h"

namespace zelk::miner {
namespace {

// The numeric fields all differ, so two fields swapped in the encoding would show in the text. The
// size 8 << 20 prints as 8388608.
ShardCheck Sample() {
  ShardCheck c;
  c.key = std::string(64, 'a');
  c.file.device = 2049;
  c.file.inode = 1234567;
  c.file.size = 8 << 20;
  c.file.mtime_unix_nanos = 1700000000123456789;
  c.file.ctime_unix_nanos = 1700000000223456789;
  c.checked_unix = 1700000001;
  c.sample = std::string(64, 'c');
  return c;
}

TEST(ShardCheckTest, RecordReadsBackAsWritten) {
  const ShardCheck c = Sample();
  const std::string text = EncodeShardCheck(c);
  EXPECT_EQ(text, "shard-check 2 " + c.key +
                      " 2049 1234567 8388608 1700000000123456789 1700000000223456789 "
                      "1700000001 " + c.sample + "\n");
  const auto back = DecodeShardCheck(text);
  ASSERT_TRUE(back.has_value());
  // Compares encoded texts rather than fields, so a value lost in decoding shows up as a different
  // line.
  EXPECT_EQ(EncodeShardCheck(*back), text);
}

TEST(ShardCheckTest, MalformedRecordsAreMissing) {
  const std::string good = EncodeShardCheck(Sample());
  // The offsets count from the fixed start: "shard-check 2" is 13 characters, so the key begins at
  // 14 and "AA" replaces its first two digits with capitals. The line ends with the sample's last
  // digit and a newline, so cutting two characters leaves a sample of 63 digits.
  const std::string cases[] = {"",
                               good.substr(0, good.size() - 1),
                               good.substr(0, good.size() / 2),
                               "shard-check 1" + good.substr(13),
                               // the first form, without a sample
                               "shard-check 1 " + std::string(64, 'a') +
                                   " 2049 1234567 8388608 1 2 1700000001\n",
                               good.substr(0, good.size() - 2) + "\n",
                               good.substr(0, good.size() - 2) + "C\n",
                               good.substr(0, 14) + "AA" + good.substr(16),
                               good.substr(0, good.size() - 1) + " 5\n",
                               good.substr(0, good.size() - 2) + "x\n",
                               "shard-check 2 ab 1 2 3 4 5 6 \n",
                               "shard-check 2 ab -1 2 3 4 5 6 " + std::string(64, 'c') + "\n"};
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
    // A fresh copy per case, so that exactly one field differs from the record each time.
    os::FileInfo changed = c.file;
    k.change(changed);
    EXPECT_FALSE(ShardCheckHolds(c, changed, c.key, now));
  }
  EXPECT_FALSE(ShardCheckHolds(c, c.file, std::string(64, 'b'), now));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, "", now));
  // The lifetime is half open: the record holds from checked_unix up to, but not including,
  // checked_unix + kShardRecheckSeconds.
  EXPECT_TRUE(ShardCheckHolds(c, c.file, c.key, c.checked_unix + kShardRecheckSeconds - 1));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, c.key, c.checked_unix + kShardRecheckSeconds));
  EXPECT_FALSE(ShardCheckHolds(c, c.file, c.key, c.checked_unix - 1)) << "a record from the future";
  ShardCheck unsampled = c;
  unsampled.sample.clear();
  EXPECT_FALSE(ShardCheckHolds(unsampled, c.file, c.key, now)) << "a record without a sample";
}

// The windows cover a small shard whole and a large one from its first byte to its last, in
// 64 windows of 4096 bytes in order; the sample of a file is that of its bytes in memory.
TEST(ShardSampleTest, WindowsSpreadOverTheWholeShard) {
  // 64 * 4096 is 262144 bytes, the largest size read whole as one window. One byte more switches
  // to 64 windows, which together hold 262144 bytes and so cannot cover all 262145. An empty shard
  // still gets one window, of length 0.
  struct Case {
    uint64_t size;
    size_t windows;
  } cases[] = {{0, 1}, {1, 1}, {4096, 1}, {64 * 4096, 1}, {64 * 4096 + 1, 64},
               {16u << 20, 64}, {(16u << 20) + 17, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto w = ShardSampleWindows(c.size);
    ASSERT_EQ(w.size(), c.windows);
    EXPECT_EQ(w.front().first, 0u);
    EXPECT_EQ(w.back().first + w.back().second, c.size) << "the last window ends the file";
    // Starts at 1 because a single window has the shard's own length, not the fixed one.
    for (size_t i = 1; i < w.size(); ++i) {
      EXPECT_GT(w[i].first, w[i - 1].first);
      EXPECT_EQ(w[i].second, kShardSampleWindowBytes);
    }
  }
}

TEST(ShardSampleTest, EveryWindowByteMovesTheSample) {
  const size_t size = (1u << 20) + 123;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  const std::string base = ShardSampleOf(core::ByteView(bytes.data(), bytes.size()));
  EXPECT_EQ(base.size(), 64u);
  const auto windows = ShardSampleWindows(size);
  // One byte is flipped at each place: the file's first, one inside window 1, the final byte of
  // window 32, and the file's last. All lie inside windows, which together hold about a quarter of
  // this shard.
  const uint64_t cases[] = {0, windows[1].first + 100, windows[32].first + 4095,
                            size - 1};
  for (uint64_t at : cases) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_NE(ShardSampleOf(core::ByteView(flipped.data(), flipped.size())), base);
  }
}

}  // namespace
}  // namespace zelk::miner
