#include "clients/desktop/src/downloads/files/record_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "platform/os/errno_error.h"
#include "platform/os/tests/over_local_file_system.h"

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

// The local file system, where the first write waits until the test lets it go on, and the
// writes from `fail_from` on find the disk full.
class GatedFileSystem final : public os::testing::OverLocalFileSystem {
 public:
  explicit GatedFileSystem(int fail_from) : fail_from_(fail_from) {}

  core::Result<std::unique_ptr<os::WritableFile>> CreateNew(const std::string& path,
                                                            uint32_t perm) override {
    int n;
    {
      std::unique_lock lock(mu_);
      n = ++creates_;
      changed_.notify_all();
      if (n == 1) changed_.wait(lock, [&] { return open_; });
    }
    if (fail_from_ > 0 && n >= fail_from_) {
      return core::Fail(os::ErrnoError("open " + path, ENOSPC));
    }
    return OverLocalFileSystem::CreateNew(path, perm);
  }

  void WaitForFirstWrite() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return creates_ >= 1; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int Creates() {
    std::lock_guard lock(mu_);
    return creates_;
  }

 private:
  const int fail_from_;
  std::mutex mu_;
  std::condition_variable changed_;
  int creates_ = 0;
  bool open_ = false;
};

// Four range threads finishing their chunks while a save is being written: the three saves that
// came meanwhile wait, and the newest of them is written once for them all, its result theirs.
TEST(RecordWriterTest, SavesMadeDuringAWriteAreWrittenOnceAsTheNewest) {
  for (const bool disk_full : {false, true}) {
    SCOPED_TRACE(disk_full);
    TempDir dir;
    GatedFileSystem fs(disk_full ? 2 : 0);
    RecordWriter writer(dir.Path() / "s.json", &fs);
    std::vector<core::Status> results(4);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { results[0] = writer.Save({1, 1}, {{"r", 1}}); });
    fs.WaitForFirstWrite();
    for (int i = 1; i < 4; ++i) {
      threads.emplace_back([&, i] {
        results[static_cast<size_t>(i)] = writer.Save({1, static_cast<uint64_t>(i + 1)}, {{"r", i + 1}});
      });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.WaitingSaves() < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(writer.WaitingSaves(), 3u);
    fs.Open();
    for (auto& t : threads) t.join();
    EXPECT_EQ(fs.Creates(), 2);
    ASSERT_TRUE(results[0]);
    for (size_t i = 1; i < 4; ++i) {
      if (disk_full) {
        ASSERT_FALSE(results[i]);
        EXPECT_NE(results[i].error().Text().find("no space left on device"), std::string::npos)
            << results[i].error().Text();
      } else {
        EXPECT_TRUE(results[i]) << results[i].error().Text();
      }
    }
    EXPECT_EQ(ReadText(writer.Path()), disk_full ? R"({"r":1})" : R"({"r":4})");
    // A save older than what was written is dropped, as before.
    ASSERT_TRUE(writer.Save({1, 1}, {{"r", 0}}));
    EXPECT_EQ(ReadText(writer.Path()), disk_full ? R"({"r":1})" : R"({"r":4})");
  }
}

// The local file system, counting the flushes of folders.
class CountedFolderFlushes final : public os::testing::OverLocalFileSystem {
 public:
  core::Status SyncDir(const std::string& dir) override {
    ++flushes;
    return OverLocalFileSystem::SyncDir(dir);
  }
  int flushes = 0;
};

// A save that may come back older after a crash leaves the folder unflushed; one that must
// stand a crash flushes it, also when a newer record written without that flush covers it.
TEST(RecordWriterTest, ASaveThatMustStandACrashFlushesTheFolderOfWhatCoversIt) {
  using enum AfterCrash;
  struct Step {
    RecordStamp stamp;
    AfterCrash after_crash;
  };
  struct Case {
    const char* name;
    std::vector<Step> saves;
    int folder_flushes;
    int record;  // the stamp's revision whose record the file holds
  };
  for (const Case& c : std::vector<Case>{
           {"may come back", {{{1, 1}, kNewestOrEarlier}}, 0, 1},
           {"must stand", {{{1, 1}, kNewest}}, 1, 1},
           {"covered by one left unflushed", {{{1, 2}, kNewestOrEarlier}, {{1, 1}, kNewest}}, 1, 2},
           {"covered by one flushed", {{{1, 2}, kNewest}, {{1, 1}, kNewest}}, 1, 2},
           {"both may come back", {{{1, 2}, kNewestOrEarlier}, {{1, 1}, kNewestOrEarlier}}, 0, 2},
           {"flushed once for both", {{{1, 1}, kNewestOrEarlier}, {{1, 1}, kNewest}, {{1, 1}, kNewest}}, 1, 1},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CountedFolderFlushes fs;
    RecordWriter writer(dir.Path() / "s.json", &fs);
    for (const Step& step : c.saves) {
      ASSERT_TRUE(writer.Save(step.stamp, {{"r", step.stamp.revision}}, step.after_crash));
    }
    EXPECT_EQ(fs.flushes, c.folder_flushes);
    EXPECT_EQ(ReadText(writer.Path()), R"({"r":)" + std::to_string(c.record) + "}");
  }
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
