/*
 * Checks the readers of a process's stat, status and command line texts under /proc. Made-up text
 * covers odd and malformed input first, and then the stat and status readers are run on the test
 * process itself, whose pid and uid are known from the system calls.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "clients/desktop/src/process/proc_stat.h"
#include "clients/desktop/src/process/proc_status.h"
#include "clients/desktop/src/process/process_cmdline.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {
namespace {

// Only the name varies. The 987654 stands at field 22, where proc stat keeps the start time.
std::string StatLine(std::string_view comm) {
  return "4242 (" + std::string(comm) +
         ") S 17 4242 4242 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 987654 12345 67 "
         "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

// A process name may itself hold blanks, parentheses and line feeds. For "a) (b c) S 1" a reader
// that stopped at the first closing parenthesis would take the name as "a" and misread the fields
// after it.
TEST(ProcStatTest, ReadsFieldsAfterTheLastParenthesis) {
  struct Case {
    const char* name;
    std::string comm;
  } cases[] = {
      {"plain", "zelk-miner"},
      {"blank and parentheses", "a) (b c) S 1"},
      {"line feed", "x\ny"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ParseProcStat(StatLine(c.comm));
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(st->pid, 4242);
    EXPECT_EQ(st->comm, c.comm);
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 17);
    EXPECT_EQ(st->pgrp, 4242);
    EXPECT_EQ(st->session, 4242);
    EXPECT_EQ(st->start_time, 987654u);
  }
}

TEST(ProcStatTest, RefusesMalformedLines) {
  // The SS line has enough fields, so only its two-letter state can refuse it. The last line has a
  // valid state but ends one field before the start time.
  for (const char* text : {"", "4242", "4242 (x", "x (y) S 1 2 3",
                           "4242 (x) SS 1 2 3 0 0 0 0 0 0 0 "
                           "0 0 0 0 0 0 0 0 5",
                           "4242 (x) S 1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseProcStat(text).has_value());
  }
}

TEST(ProcStatTest, ThisProcessHasAnIdentity) {
  auto id = CurrentIdentity(::getpid());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->pid, ::getpid());
  EXPECT_TRUE(StillRunning(*id));
  // The kernel reuses pids, so the same pid with another start time must count as a different
  // process.
  EXPECT_FALSE(StillRunning({id->pid, id->start_time + 1}));
}

TEST(ProcStatusTest, ReadsRealAndEffectiveUid) {
  // The Uid line starts with the real and then the effective id. They differ here, so swapping
  // them would show.
  auto uids =
      ParseProcStatusUids("Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n");
  ASSERT_TRUE(uids.has_value());
  EXPECT_EQ(uids->real, 1000u);
  EXPECT_EQ(uids->effective, 0u);
  EXPECT_FALSE(ParseProcStatusUids("Name:\tx\n").has_value());
  // A number followed by junk is refused and not read as 10.
  EXPECT_FALSE(ParseProcStatusUids("Uid:\t10x\t0\n").has_value());
  auto mine = ReadProcessUids(::getpid());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->real, ::getuid());
}

TEST(CmdlineTest, SplitsAtNulAndFindsFlagValues) {
  using V = std::vector<std::string>;
  // The length 13 is given because a string built from the bare literal would end at the first
  // NUL.
  EXPECT_EQ(ParseCmdline(std::string("a\0-data\0/x y\0", 13)), (V{"a", "-data", "/x y"}));
  EXPECT_EQ(ParseCmdline(std::string("a\0\0b", 4)), (V{"a", "", "b"}));
  // A process may overwrite its arguments with a title that has no NUL, which then counts as one
  // argument.
  EXPECT_EQ(ParseCmdline("rewritten title"), (V{"rewritten title"}));
  EXPECT_EQ(ParseCmdline(""), V{});
  // The first "-addr" wins over the later one, and "-endpoint" stands last with no value after it,
  // so it counts as absent.
  const V args{"zelk-miner", "-addr", ":8080", "-addr", "x", "-endpoint"};
  EXPECT_EQ(MinerArgValue(args, "-addr"), ":8080");
  EXPECT_EQ(MinerArgValue(args, "-endpoint"), std::nullopt);
  EXPECT_EQ(MinerArgValue(args, "-data"), std::nullopt);
  EXPECT_EQ(MinerArgValue(args, "-ADDR"), std::nullopt);
}

}  // namespace
}  // namespace zelk::desktop::process
