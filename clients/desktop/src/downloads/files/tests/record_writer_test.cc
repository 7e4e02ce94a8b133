#include "clients/desktop/src/downloads/files/record_writer.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"

namespace zelk::desktop::downloads {
namespace {

using testing::ReadText;
using testing::TempDir;

TEST(RecordWriterTest, AStaleSaveNeverReplacesANewerRecord) {
  TempDir dir;
  RecordWriter writer(dir.Path() / "m.json");
  ASSERT_TRUE(writer.Save({1, 5}, {{"completed", {0, 1, 2}}}));
  // The save of an older state arrives late.
  ASSERT_TRUE(writer.Save({1, 4}, {{"completed", {0, 1}}}));
  EXPECT_EQ(ReadText(writer.Path()), R"({"completed":[0,1,2]})");
  ASSERT_TRUE(writer.Save({1, 6}, {{"completed", {0, 1, 2, 3}}}));
  EXPECT_EQ(ReadText(writer.Path()), R"({"completed":[0,1,2,3]})");
  // A later owner (a new start) writes whatever its revision.
  ASSERT_TRUE(writer.Save({2, 0}, {{"completed", nlohmann::ordered_json::array()}}));
  EXPECT_EQ(ReadText(writer.Path()), R"({"completed":[]})");
}

TEST(RecordWriterTest, ARetiredOwnerCannotBringItsFilesBack) {
  TempDir dir;
  const auto part = dir.Path() / "m.part";
  RecordWriter writer(dir.Path() / "m.json");
  ASSERT_TRUE(EnsurePartFile(part));
  ASSERT_TRUE(writer.Save({3, 1}, {{"a", 1}}));
  writer.RetireAndRemove(4, {writer.Path(), part});
  EXPECT_FALSE(PathExists(writer.Path()));
  EXPECT_FALSE(PathExists(part));
  ASSERT_TRUE(writer.Save({3, 2}, {{"a", 2}}));
  EXPECT_FALSE(PathExists(writer.Path()));
  int ran = 0;
  auto refused = writer.WriteData(3, [&] { ++ran; return core::Status(); },
                                  core::Error::New("shard session is not writable"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "shard session is not writable");
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(writer.WriteData(4, [&] { ++ran; return core::Status(); }, core::Error::New("x")));
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(writer.Save({4, 0}, {{"a", 3}}));
  EXPECT_EQ(ReadText(writer.Path()), R"({"a":3})");
}

TEST(RecordWriterTest, WritersAreOnePerPathAndOwnersGrow) {
  RecordWriters writers;
  EXPECT_EQ(writers.For("/x/a.json"), writers.For("/x/a.json"));
  EXPECT_NE(writers.For("/x/a.json"), writers.For("/x/b.json"));
  const uint64_t first = writers.NextOwner();
  EXPECT_LT(first, writers.NextOwner());
}

}  // namespace
}  // namespace zelk::desktop::downloads
