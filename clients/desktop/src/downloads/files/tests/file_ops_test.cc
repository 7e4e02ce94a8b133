/*
 * Checks the file helpers of downloads against a real temporary folder: picking a free name,
 * moving a finished part file into place, writing at an offset, and reading and atomically
 * replacing JSON records. The failure tests share one pattern: write a good record, make the next
 * write fail, then check that the old content is intact. Where several writers or a failing step
 * are involved, the folder is also searched for leftover temporary files.
 */
#include "clients/desktop/src/downloads/files/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "clients/desktop/src/downloads/files/disk_full.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "platform/os/tests/fault_file_system.h"

namespace zelk::desktop::downloads {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

TEST(FileOpsTest, UniqueNamesNumberTheStem) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"free", {}, "report.pdf"},
      {"two taken", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"last extension only", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"no extension", {"README"}, "README (1)"},
      {"sanitised first", {}, "passwd"},
  };
  // Paired with `cases` by index, so a new case needs its input at the same position. The last one
  // must lose its directories and stay inside the download folder.
  const char* inputs[] = {"report.pdf", "report.pdf", "archive.tar.gz", "README", "../../passwd"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TempDir d;
    for (const auto& t : cases[i].taken) WriteText(d.Path() / t, "x");
    auto picked = PickUniqueDownloadPath(d.Path(), inputs[i]);
    ASSERT_TRUE(picked) << picked.error().Text();
    EXPECT_EQ(*picked, d.Path() / cases[i].want);
  }
}

TEST(FileOpsTest, AllNumberedNamesTakenIsAnError) {
  TempDir dir;
  WriteText(dir.Path() / "a.txt", "");
  // With the plain name this takes all 1000 candidates, "a.txt" and "a (1).txt" to "a (999).txt",
  // so the search has to give up.
  for (int k = 1; k <= 999; ++k) WriteText(dir.Path() / ("a (" + std::to_string(k) + ").txt"), "");
  auto picked = PickUniqueDownloadPath(dir.Path(), "a.txt");
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().Text(), "cannot pick a unique download file name");
}

TEST(FileOpsTest, ANameTakenDuringTheMoveIsNeverOverwritten) {
  TempDir dir;
  const auto part = dir.Path() / "x.part";
  WriteText(part, "new download");
  int picks = 0;
  // Another download finishing under the same name takes the picked path first.
  auto moved = MoveIntoUniquePath(part, dir.Path(), "report.pdf", [&](const std::filesystem::path& p) {
    // The callback gets each picked path before the move. Only the first pick is taken away, so
    // the second, "report (1).pdf", succeeds.
    if (picks++ == 0) WriteText(p, "the other download");
  });
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, dir.Path() / "report (1).pdf");
  EXPECT_EQ(ReadText(dir.Path() / "report.pdf"), "the other download");
  EXPECT_EQ(ReadText(*moved), "new download");
  EXPECT_FALSE(PathExists(part));
  // The part file has already been moved, so a second move has no source and must report that.
  auto missing = MoveIntoUniquePath(part, dir.Path(), "report.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "cannot move download into place: No such file or directory (os error 2)");
}

TEST(FileOpsTest, ReadersAndWritersOfPartFiles) {
  TempDir dir;
  const auto part = dir.Path() / "x.part";
  RemoveFileIfExists(part);  // missing: silent
  // Writing does not create the file; EnsurePartFile has to come first.
  auto missing = WriteAtOffset(part, 0, std::vector<uint8_t>{1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "cannot open download temp file: No such file or directory (os error 2)");
  ASSERT_TRUE(EnsurePartFile(part));
  const std::vector<uint8_t> bytes = {'b', 'c'};
  // Writing at offset 3 of an empty file leaves a gap that reads as zeros: three zero bytes and
  // then "bc", 5 bytes in all.
  ASSERT_TRUE(WriteAtOffset(part, 3, bytes));
  ASSERT_TRUE(EnsurePartFile(part));  // never truncates
  // The length is given because the literal starts with NUL bytes; without it the expected string
  // would be empty.
  EXPECT_EQ(ReadText(part), std::string("\0\0\0bc", 5));
  EXPECT_EQ(FileSizeOrZero(part), 5u);
  EXPECT_TRUE(SyncPartFile(part));
  EXPECT_TRUE(PathExists(part));
  RemoveFileIfExists(part);
  EXPECT_FALSE(PathExists(part));
  // A missing file counts as size 0, not as an error.
  EXPECT_EQ(FileSizeOrZero(part), 0u);
}

TEST(FileOpsTest, SessionFilesReadAsAbsentUnlessTheyAreJson) {
  TempDir dir;
  const auto f = dir.Path() / "s.json";
  EXPECT_FALSE(ReadSessionFile(f));
  // Cut off in the middle of the array, as an incomplete write would leave it.
  WriteText(f, R"({"intentId":"a","completed":[1)");
  EXPECT_FALSE(ReadSessionFile(f));
  WriteText(f, R"({"b":1,"a":2})");
  auto read = ReadSessionFile(f);
  ASSERT_TRUE(read);
  // The keys must come back in file order, "b" before "a", not sorted.
  EXPECT_EQ(read->dump(), R"({"b":1,"a":2})");
}

TEST(FileOpsTest, ConcurrentAtomicWritesEachInstallAWholeRecordAndLeaveNoTemporaryFile) {
  TempDir dir;
  const auto f = dir.Path() / "s.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Eight threads with 50 writes each replace the same file 400 times, so writers that shared a
  // temporary name would collide.
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        nlohmann::ordered_json record = {{"writer", t}, {"i", i}, {"pad", std::string(4096, 'p')}};
        if (!WriteJsonAtomically(f, record)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto read = ReadSessionFile(f);
  ASSERT_TRUE(read);
  // Which writer came last is not fixed, so only the wholeness of the record is checked: its
  // padding must have the full 4096 bytes.
  EXPECT_EQ((*read)["pad"].get<std::string>().size(), 4096u);
  // Each write must have renamed or removed its temporary file, leaving the record alone in the
  // folder.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename(), "s.json");
  }
}

TEST(FileOpsTest, AFailedWriteKeepsThePreviousRecord) {
  TempDir dir;
  const auto f = dir.Path() / "s.json";
  ASSERT_TRUE(WriteJsonAtomically(f, {{"a", 1}}));
  // A directory under the record's name cannot be replaced by a file.
  const auto blocked = dir.Path() / "d.json";
  std::filesystem::create_directory(blocked);
  // Makes the directory non-empty, so a rename cannot replace it even where an empty one could be
  // replaced.
  WriteText(blocked / "keep", "x");
  auto failed = WriteJsonAtomically(blocked, {{"a", 2}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("cannot replace sidecar: "));
  EXPECT_EQ(ReadText(f), R"({"a":1})");
  // A lone 0xff byte is not valid UTF-8, so the JSON cannot be encoded and the record in place
  // must stay untouched.
  auto bad_json = WriteJsonAtomically(f, nlohmann::ordered_json(std::string("\xff")));
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().Text().starts_with("cannot encode sidecar: "));
  EXPECT_EQ(ReadText(f), R"({"a":1})");
}

// A full disk (or a failing flush or rename) at any step of a record's write keeps the record
// written before, and says what the disk said.
TEST(FileOpsTest, AFullDiskAtAnyStepKeepsThePreviousRecord) {
  using os::testing::FaultStep;
  // These steps cover a record's write from creating the temporary file to renaming it over the
  // old record; kShortAppend stands beside kAppend as a separate append fault.
  for (FaultStep step : {FaultStep::kCreate, FaultStep::kAppend, FaultStep::kShortAppend,
                         FaultStep::kSync, FaultStep::kClose, FaultStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    TempDir dir;
    const auto f = dir.Path() / "s.json";
    // Written through the default file system, so there is a good record before the fault is
    // brought in.
    ASSERT_TRUE(WriteJsonAtomically(f, {{"a", 1}}));
    // Made anew for each step, so no state of an earlier fault carries over.
    os::testing::FaultFileSystem full(step, ENOSPC);
    auto failed = WriteJsonAtomically(f, {{"a", 2}, {"pad", std::string(8192, 'p')}}, full);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Text().find("no space left on device"), std::string::npos)
        << failed.error().Text();
    // Told as a full disk, in the interface's words, not the write's text with its path.
    EXPECT_TRUE(IsDiskFull(failed.error())) << failed.error().Text();
    // The error has been wrapped on its way up, yet it must still be recognised and retold from
    // its start.
    EXPECT_TRUE(WithSpaceNeeded(failed.error(), dir.Path(), 100).Text().starts_with(
        "No space left on device: the download needs"))
        << failed.error().Text();
    EXPECT_EQ(ReadText(f), R"({"a":1})");
    // A failed write must clean up its temporary file too, whichever step failed.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      EXPECT_EQ(e.path().filename(), "s.json");
    }
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
