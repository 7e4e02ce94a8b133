/*
 * Checks how miner pid records, the owner address and log files are read and written, and how a
 * running process is told from an ended one. Parser tests pass literal text and compare whole
 * results, so they need no files. Tests that write files work in a fresh temporary folder and
 * remove it as their last step. The log tests append first and then read back, either through the
 * tail reader or as raw bytes where the text is not UTF-8.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "clients/desktop/src/process/data_dir_owner.h"
#include "clients/desktop/src/process/log_append.h"
#include "clients/desktop/src/process/log_tail.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/proc_list.h"
#include "clients/desktop/src/process/process_identity.h"
#include "clients/desktop/src/process/tests/spawned_process.h"

namespace zelk::desktop::process {
namespace {

// The pid is strict and the rest lenient: an unusable pid refuses the record, while a bad start
// time reads as 0, a numeric addr as empty text and an empty dataDir as absent. 4294967296 is
// 2^32, one more than a uint32_t holds, so it must be refused and not wrap to 0.
TEST(MinerPidFileTest, ReadsBothForms) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    uint32_t pid;
    uint64_t started_at_ms;
    const char* addr;
    std::optional<std::string> data_dir;
  } cases[] = {
      {"json", R"( {"pid": 77, "startedAt": 1700000000123, "minerAddress": "0xm", "addr": ":1",
          "endpoint": "e", "dataDir": "/d"} )",
       true, 77, 1700000000123, ":1", "/d"},
      {"json, other kinds absent", R"({"pid": 77, "startedAt": -5, "addr": 3, "dataDir": ""})",
       true, 77, 0, "", std::nullopt},
      {"json pid zero", R"({"pid": 0})", false, 0, 0, "", std::nullopt},
      {"json pid negative", R"({"pid": -3})", false, 0, 0, "", std::nullopt},
      {"json pid fraction", R"({"pid": 7.5})", false, 0, 0, "", std::nullopt},
      {"json pid text", R"({"pid": "7"})", false, 0, 0, "", std::nullopt},
      {"json pid too large", R"({"pid": 4294967296})", false, 0, 0, "", std::nullopt},
      {"json malformed", R"({"pid": 7)", false, 0, 0, "", std::nullopt},
      {"bare", "77\n", true, 77, 0, "", std::nullopt},
      {"bare with plus and start", " +77\r\n1700000000123\n", true, 77, 1700000000123, "",
       std::nullopt},
      {"bare with bad start", "77\nsoon\n", true, 77, 0, "", std::nullopt},
      {"bare zero", "0", false, 0, 0, "", std::nullopt},
      {"bare sign only", "+", false, 0, 0, "", std::nullopt},
      {"bare minus", "-77", false, 0, 0, "", std::nullopt},
      {"bare overflow", "4294967296", false, 0, 0, "", std::nullopt},
      {"bare junk", "77x", false, 0, 0, "", std::nullopt},
      {"empty", "", false, 0, 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseMinerPidRecord(c.text);
    // An ASSERT leaves the whole test on a mismatch, so r is never dereferenced below when a
    // record was expected and none came.
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) continue;
    EXPECT_EQ(r->pid, c.pid);
    EXPECT_EQ(r->started_at_ms, c.started_at_ms);
    EXPECT_EQ(r->addr, c.addr);
    EXPECT_EQ(r->data_dir, c.data_dir);
  }
}

// Absent, empty and wrongly typed addresses give the same answer, nullopt, as does a path that
// cannot be read.
TEST(DataDirOwnerTest, TakesANonEmptyMinerAddress) {
  EXPECT_EQ(ParseDataDirOwnerAddress(R"({"minerAddress": "0xab", "x": 1})"), "0xab");
  EXPECT_EQ(ParseDataDirOwnerAddress(R"({"minerAddress": ""})"), std::nullopt);
  EXPECT_EQ(ParseDataDirOwnerAddress(R"({"minerAddress": 5})"), std::nullopt);
  // Valid JSON whose top level is an array has no minerAddress to look up.
  EXPECT_EQ(ParseDataDirOwnerAddress(R"(["0xab"])"), std::nullopt);
  EXPECT_EQ(ReadDataDirOwnerAddress("/nonexistent/zelk"), std::nullopt);
}

TEST(LogTailTest, LastLinesInFileOrder) {
  using V = std::vector<std::string>;
  // The carriage return is dropped, the blank line is kept, and the final line feed ends "c"
  // without adding an empty line.
  EXPECT_EQ(LastLines("a\r\nb\n\nc\n", 80), (V{"a", "b", "", "c"}));
  EXPECT_EQ(LastLines("a\nb\nc", 2), (V{"b", "c"}));
  // A lone line feed ends one empty line, whereas empty text holds no line.
  EXPECT_EQ(LastLines("\n", 80), (V{""}));
  EXPECT_EQ(LastLines("", 80), V{});
  std::string many;
  for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\n";
  V last = LastLines(many, 80);
  ASSERT_EQ(last.size(), 80u);
  EXPECT_EQ(last.front(), "line 120");
  EXPECT_EQ(last.back(), "line 199");
}

TEST(LogAppendTest, NewerHalfCutsAfterALineBreakAtACharacterBoundary) {
  // The text has 16 bytes, so its middle is byte 8, among the b's. The next line feed is byte 13
  // and the kept part starts at byte 14.
  EXPECT_EQ(NewerHalf("aaaa\nbbbbbbbb\ncc"), "cc");
  EXPECT_EQ(NewerHalf("0123456789"), "56789");  // no line break: the whole newer half
  // The middle falls inside "€" (3 bytes): the cut moves to the next character.
  EXPECT_EQ(NewerHalf("x\xE2\x82\xAC"
                      "yz"),
            "yz");
  // Of these 5 bytes the result keeps the last 2, so an odd length keeps the smaller half. A cut
  // at byte 2 would keep the "c" as well.
  EXPECT_EQ(NewerHalf("abc\xC3\xA9"), "\xC3\xA9");
}

TEST(LogAppendTest, AppendsCreatingFoldersAndCutsALargeFile) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/sub/miner.log";
  // The folder "sub" does not exist yet, so this call has to make it before it can open the file.
  ASSERT_TRUE(AppendLogLine(path, "first"));
  ASSERT_TRUE(AppendLogLine(path, "second"));
  EXPECT_EQ(ReadLogTail(path, 80), (std::vector<std::string>{"first", "second"}));

  {
    std::ofstream out(path, std::ios::trunc);
    const std::string line(99, 'x');
    // A line is 99 characters and a line feed, 100 bytes. The loop still writes when the count
    // equals kMaxLogBytes, so the file ends above the limit and the next append must cut it.
    for (size_t written = 0; written <= kMaxLogBytes; written += 100) out << line << "\n";
  }
  // The stream above has closed with its block, so its buffered bytes are on file before the size
  // is taken.
  const auto before = std::filesystem::file_size(path);
  ASSERT_TRUE(AppendLogLine(path, "after the cut"));
  const auto after = std::filesystem::file_size(path);
  // The 200 bytes leave room for the appended 14 bytes and for a cut that does not fall exactly on
  // the middle.
  EXPECT_LT(after, before / 2 + 200);
  auto tail = ReadLogTail(path, 2);
  EXPECT_EQ(tail, (std::vector<std::string>{std::string(99, 'x'), "after the cut"}));
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, std::string(99, 'x'));  // the kept part starts at a line

  {
    std::ofstream out(path, std::ios::trunc);
    // The byte 0xFF occurs nowhere in UTF-8, so one such line makes the text invalid although "ok"
    // is readable.
    out << "ok\n\xFF\n";
  }
  EXPECT_TRUE(ReadLogTail(path, 80).empty());  // not UTF-8: the ring starts empty
  std::filesystem::remove_all(dir);
}

TEST(LogAppendTest, ALogThatIsNotUtf8IsStillCutAtALineFeed) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/miner.log";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string line = std::string(98, 'y') + "\xFF";  // 99 bytes, not UTF-8
    // This goes 1 MiB past the limit.
    for (size_t written = 0; written <= kMaxLogBytes + (size_t{1} << 20); written += 100) {
      out << line << "\n";
    }
  }
  const auto before = std::filesystem::file_size(path);
  ASSERT_GT(before, kMaxLogBytes);
  ASSERT_TRUE(AppendLogLine(path, "next"));
  const auto after = std::filesystem::file_size(path);
  EXPECT_LT(after, before / 2 + 200);
  // The lower bound catches a cut that finds no character boundary in such text and drops far more
  // than the older half.
  EXPECT_GT(after, before / 2 - 200);
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, std::string(98, 'y') + "\xFF");  // the kept part starts at a line
  // The raw bytes are read here because ReadLogTail answers nothing for text that is not UTF-8.
  const std::string all = (std::stringstream() << std::ifstream(path, std::ios::binary).rdbuf()).str();
  EXPECT_TRUE(all.ends_with("\xFF\nnext\n"));
  std::filesystem::remove_all(dir);
}

// Polls up to 3000 times with 10 ms pauses, about 30 s. The predicate runs once more for the
// result, even after it has held, so it must give the same answer when repeated.
bool SoonTrue(const std::function<bool()>& pred) {
  for (int i = 0; i < 3000 && !pred(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

TEST(ProcessIsRunningTest, LooksAtTheProcessItself) {
  EXPECT_FALSE(ProcessIsRunning(0));
  EXPECT_TRUE(ProcessIsRunning(static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(ProcessIsRunning(4'000'000'000u));  // beyond any pid the kernel hands out
  const pid_t ended = ::fork();
  // _exit ends the child at once, without exit handlers or a flush of the stdio buffers it shares
  // in copy with the test runner.
  if (ended == 0) ::_exit(0);
  // An ended child that is not reaped yet is a zombie: not running.
  ASSERT_TRUE(SoonTrue([&] { return !ProcessIsRunning(static_cast<uint32_t>(ended)); }));
  ::waitpid(ended, nullptr, 0);
  // Once reaped, the process has no entry left, which is a different case from the zombie above.
  EXPECT_FALSE(ProcessIsRunning(static_cast<uint32_t>(ended)));
  // A pid whose digits are a part of a running pid's is not taken for it.
  const std::vector<int> pids = ListPids();
  const std::set<int> running(pids.begin(), pids.end());
  size_t checked = 0;
  for (int pid : pids) {
    // Pid 12345 gives 1234 and 345, which are tested only if neither runs itself. Below 1000, pid
    // % 1000 is the pid itself, which is in the set, so only pids from 1000 on are checked.
    if (pid >= 100 && !running.contains(pid / 10) && !running.contains(pid % 1000)) {
      EXPECT_FALSE(ProcessIsRunning(static_cast<uint32_t>(pid / 10))) << pid;
      EXPECT_FALSE(ProcessIsRunning(static_cast<uint32_t>(pid % 1000))) << pid;
      ++checked;
    }
  }
  // Without this the loop could skip every pid and the test would pass having checked nothing.
  EXPECT_GT(checked, 0u);
}

TEST(MinerPidFileTest, TheWrittenFormIsCompactSortedAndReadBack) {
  // The values follow the order of the record's fields, which differs from the alphabetical key
  // order in the text below.
  MinerPidRecord r{4321, 1767225600000, "0xab", ":9090", "http://localhost:9090", "/d"};
  EXPECT_EQ(MinerPidRecordJson(r),
            R"({"addr":":9090","dataDir":"/d","endpoint":"http://localhost:9090",)"
            R"("minerAddress":"0xab","pid":4321,"startedAt":1767225600000})");
  const std::string dir = testing::MakeTempDir();
  ASSERT_TRUE(WriteMinerPidFile(dir + "/miner.pid", r));
  auto back = ReadMinerPidFile(dir + "/miner.pid");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pid, 4321u);
  EXPECT_EQ(back->started_at_ms, 1767225600000u);
  EXPECT_EQ(back->endpoint, "http://localhost:9090");
  EXPECT_EQ(back->data_dir, "/d");
  // Unlike AppendLogLine, the writer does not make a missing folder but reports failure.
  EXPECT_FALSE(WriteMinerPidFile(dir + "/missing/miner.pid", r));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::desktop::process
