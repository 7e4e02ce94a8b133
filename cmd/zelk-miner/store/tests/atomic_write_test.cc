/*
 * Checks that a file written through a temporary name appears under its target either whole or not
 * at all, and that no temporary file outlives its use. The tests work in a real temporary
 * directory and judge the result by the target's content, the directory listing and the lines
 * logged. FaultFileSystem makes one chosen step fail with a chosen errno, which brings out the
 * difference between failures before the rename and after it. The last two tests drive
 * os::AtomicFile directly, for filling in pieces and for ownership.
 */
#include "cmd/zelk-miner/store/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/os/tests/fault_file_system.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

using os::testing::FaultFileSystem;
using os::testing::FaultStep;
using testing::TempDir;

// The iteration order is unspecified, so callers compare the whole list only where at most one
// name is expected, and otherwise just its size.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(AtomicWrite, WritesAndReplacesWithNothingLeftBeside) {
  TempDir dir;
  std::vector<std::string> logged;
  auto log = [&](std::string_view l) { logged.emplace_back(l); };
  const std::string path = dir / "s.bin";
  ASSERT_TRUE(WriteFileAtomic(os::LocalFileSystem(), path, core::AsBytes("first"), log));
  ASSERT_TRUE(WriteFileAtomic(os::LocalFileSystem(), path, core::AsBytes("second!"), log));
  EXPECT_EQ(*os::ReadFileLimited(path, 100), "second!");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"s.bin"});
  // perms::all is 0777, so the set-id and sticky bits are left out of the comparison; what remains
  // must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(logged.empty());
}

TEST(AtomicWrite, AFailedStepLeavesNoTempFileAndTheOldContent) {
  struct Case {
    const char* name;
    FaultStep step;
    int err;
  };
  const Case cases[] = {
      {"create", FaultStep::kCreate, EACCES},
      {"append", FaultStep::kAppend, ENOSPC},
      {"short append", FaultStep::kShortAppend, EDQUOT},
      {"sync", FaultStep::kSync, EIO},
      {"close", FaultStep::kClose, EIO},
      {"rename", FaultStep::kRename, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "s.bin";
    // The first version goes through the real file system, so that the fault meets an existing
    // target and a lost or damaged old version would show.
    ASSERT_TRUE(WriteFileAtomic(os::LocalFileSystem(), path, core::AsBytes("old"),
                                [](std::string_view) {}));
    FaultFileSystem fs(c.step, c.err);
    auto st = WriteFileAtomic(fs, path, core::AsBytes("new content"), [](std::string_view) {});
    ASSERT_FALSE(st.has_value());
    // The injected errno must still be recognisable in the returned error, whichever step failed.
    EXPECT_TRUE(st.error().Is(os::ErrnoKind(c.err))) << st.error().Text();
    EXPECT_EQ(*os::ReadFileLimited(path, 100), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"s.bin"});
  }
}

TEST(AtomicWrite, DirectoryFlushFailures) {
  struct Case {
    int err;
    bool ok;
    bool logged;
  };
  // EINVAL and EOPNOTSUPP mean that the directory cannot be flushed at all, which is tolerated
  // with one log line; EIO is a real flush failure and makes the write fail although the new file
  // is already in place.
  const Case cases[] = {{EINVAL, true, true}, {EOPNOTSUPP, true, true}, {EIO, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    const std::string path = dir / "s.bin";
    std::vector<std::string> logged;
    FaultFileSystem fs(FaultStep::kSyncDir, c.err);
    auto st = WriteFileAtomic(fs, path, core::AsBytes("data"),
                              [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_EQ(st.has_value(), c.ok);
    // The rename happened before the flush: the file is in place either way.
    EXPECT_EQ(*os::ReadFileLimited(path, 100), "data");
    if (c.ok) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], "atomic write: directory fsync unsupported on " + dir.path() +
                               ": sync " + dir.path() + ": " + os::ErrnoText(c.err) +
                               " (rename is still atomic)");
    } else {
      // A failure that is returned is not logged as well; the text names the step so that a reader
      // can tell that the rename had already happened.
      EXPECT_EQ(st.error().Text(), "sync parent directory after rename: sync " + dir.path() +
                                       ": " + os::ErrnoText(c.err));
      EXPECT_TRUE(logged.empty());
    }
  }
}

TEST(AtomicWrite, TempNamesAreUniqueAndEndInTmp) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string t = AtomicTempPath("/d/s.bin");
    EXPECT_TRUE(t.starts_with("/d/s.bin.")) << t;
    EXPECT_TRUE(t.ends_with(".tmp")) << t;
    // The set drops duplicates, so a final size of 1000 proves that no name came twice.
    names.insert(t);
  }
  EXPECT_EQ(names.size(), 1000u);
}

// Writers of one target at once: every write succeeds and the file is always one whole
// version, never a mix or a part.
TEST(AtomicWrite, ConcurrentWritersOfOneTargetNeverMix) {
  TempDir dir;
  const std::string path = dir / "s.bin";
  constexpr int kWriters = 8, kRounds = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // Each writer has its own letter and its own length: writer 2 writes 4096 + 977 * 2 = 6050
      // bytes of 'c'. The first byte of the result therefore tells the only length and content
      // that are right, and both a mix of two writers and a cut-off file show up.
      const std::string body(4096 + 977 * w, static_cast<char>('a' + w));
      for (int r = 0; r < kRounds; ++r) {
        if (!WriteFileAtomic(os::LocalFileSystem(), path, core::AsBytes(body),
                             [](std::string_view) {})) {
          // Counted here and checked after the join, since a fatal assertion inside the lambda
          // would end only that thread's work and not the test.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The limit is far above the longest body, 4096 + 977 * 7 = 10935 bytes, so it cannot cut the
  // file short.
  const std::string got = *os::ReadFileLimited(path, 1 << 20);
  ASSERT_FALSE(got.empty());
  const int w = got[0] - 'a';
  // The range is checked before w is used for a length, so that a stray first byte fails here and
  // does not ask for a string of a nonsensical size.
  ASSERT_GE(w, 0);
  ASSERT_LT(w, kWriters);
  EXPECT_EQ(got, std::string(4096 + 977 * w, got[0]));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"s.bin"});
}

// Filled piece by piece (its write-back started between them) and committed under a name in
// another directory: the bytes arrive whole and the first directory is left empty.
TEST(AtomicFile, FilledInPiecesAndCommittedIntoAnotherDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  auto file = os::AtomicFile::Create(os::LocalFileSystem(), dir / "a/upload");
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  // The temporary name comes from the name given to Create, not from the one given to Commit
  // later.
  EXPECT_TRUE(file->TempPath().starts_with(dir / "a/upload."));
  ASSERT_TRUE(file->Append(core::AsBytes("first, ")));
  file->StartWriteBack();
  ASSERT_TRUE(file->Append(core::AsBytes("second")));
  // 7 bytes of "first, " and 6 of "second": the size counts what was appended, before anything is
  // committed.
  EXPECT_EQ(file->Size(), 13u);
  ASSERT_TRUE(file->Commit(dir / "b/s.bin", [](std::string_view) {}));
  EXPECT_FALSE(file->Open());
  EXPECT_EQ(*os::ReadFileLimited(dir / "b/s.bin", 100), "first, second");
  EXPECT_TRUE(Names(dir / "a").empty());
  EXPECT_EQ(Names(dir / "b"), std::vector<std::string>{"s.bin"});
}

// A file never committed goes with its last owner, whether moved on or replaced.
TEST(AtomicFile, AFileNeverCommittedGoesWithItsOwner) {
  TempDir dir;
  {
    auto first = os::AtomicFile::Create(os::LocalFileSystem(), dir / "s.bin");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->Append(core::AsBytes("half")));
    os::AtomicFile moved = std::move(*first);
    // first lives longer than moved in this scope, so it must have given up the file; otherwise
    // two owners would answer for one temporary file.
    EXPECT_FALSE(first->Open());
    EXPECT_EQ(Names(dir.path()).size(), 1u);
    auto second = os::AtomicFile::Create(os::LocalFileSystem(), dir / "s.bin");
    ASSERT_TRUE(second.has_value());
    // A second file for the same target gets a temporary name of its own, so the two exist side by
    // side.
    EXPECT_EQ(Names(dir.path()).size(), 2u);
    moved = std::move(*second);  // the first temporary file goes now
    EXPECT_EQ(Names(dir.path()).size(), 1u);
    // Size 0 shows that moved now holds the second file, as the first had 4 bytes in it.
    EXPECT_EQ(moved.Size(), 0u);
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
}  // namespace zelk::miner
