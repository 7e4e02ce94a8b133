// The zelk-miner program itself, run as a child process: exit statuses and outputs of help,
// parse errors, -version and the key checks, and that a known key appears in no output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/zelk-miner/cli/tests/run_program.h"
#include "cmd/zelk-miner/cli/version.h"

namespace zelk::miner {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kKey = "8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f";
constexpr std::string_view kRequired =
    "zelk-miner: -gateway and the private key (-key-stdin, -key or MINER_PRIVATE_KEY) are "
    "required\n";

struct BinaryCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string stdin_bytes;
  int want_status;
  std::string want_out;
  // Texts standard error must hold.
  std::vector<std::string> err_has;
  // Texts standard error must not hold.
  std::vector<std::string> err_lacks;
};

TEST(ZelkMinerBinary, ExitStatusesOutputsAndNoKeyInAnyOutput) {
  const std::string key(kKey);
  // A key the transaction client refuses (not 32 bytes of hex), so the start-up stops before
  // it reaches the network whichever daemon this build carries.
  const std::string bad_key = key + "zz";
  const std::string warn_flag = "WARN: the miner key came from -key, which other processes can read";
  const std::string warn_env =
      "WARN: the miner key came from MINER_PRIVATE_KEY, which other processes can read";
  const std::string usage_head = "zelk-miner - Zelk storage miner\n\nUsage:\n";
  const std::string env_key = "MINER_PRIVATE_KEY=" + key;
  const std::vector<BinaryCase> cases = {
      {"help", {"help"}, {env_key}, "", 0, "", {usage_head, "  -key string\n"}, {}},
      {"-h with a key flag", {"-key", key, "-h"}, {}, "", 0, "", {usage_head}, {}},
      {"parse error after a key flag", {"-key=" + key, "-kye=" + key}, {}, "", 2, "",
       {"flag provided but not defined: -kye\n" + usage_head}, {}},
      {"version with a key in the environment", {"-version"}, {env_key}, "", 0,
       VersionLine() + "\n", {}, {"WARN"}},
      {"key flag without gateway", {"-key", key}, {}, "", 1, "", {std::string(kRequired)},
       {"WARN"}},
      {"stdin key without gateway", {"-key-stdin"}, {}, key + "\n", 1, "",
       {std::string(kRequired)}, {}},
      {"empty stdin line ignores -key", {"-key-stdin", "-gateway", "http://127.0.0.1:1", "-key",
       key}, {env_key}, "\n", 1, "", {std::string(kRequired)}, {"WARN"}},
      {"environment key without gateway", {}, {env_key}, "", 1, "", {std::string(kRequired)},
       {}},
      {"key flag warns", {"-gateway", "http://127.0.0.1:1", "-chain-id", "zelk-test", "-key",
       bad_key}, {}, "", 1, "", {warn_flag}, {}},
      {"environment key warns", {"-gateway", "http://127.0.0.1:1", "-chain-id", "zelk-test"},
       {"MINER_PRIVATE_KEY=" + bad_key}, "", 1, "", {warn_env}, {}},
      {"stdin key does not warn", {"-gateway", "http://127.0.0.1:1", "-chain-id", "zelk-test",
       "-key-stdin"}, {}, bad_key + "\n", 1, "", {}, {"WARN"}},
      // Nothing listens on port 1: the query cannot be answered.
      {"unanswered query", {"-params", "-gateway", "http://127.0.0.1:1"}, {env_key}, "", 1, "",
       {" query: read chain status: "}, {"WARN"}},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ProgramRun run = testing::RunProgram(ZELK_MINER_BINARY, c.args, c.env,
                                                        c.stdin_bytes);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, c.want_status) << run.err;
    EXPECT_EQ(run.out, c.want_out);
    for (const std::string& want : c.err_has) EXPECT_THAT(run.err, HasSubstr(want));
    for (const std::string& lack : c.err_lacks) EXPECT_THAT(run.err, Not(HasSubstr(lack)));
    EXPECT_THAT(run.err, Not(HasSubstr(key)));
    EXPECT_THAT(run.out, Not(HasSubstr(key)));
  }
}

TEST(ZelkMinerBinary, UnreadableStdinStops) {
  const testing::ProgramRun run = testing::RunProgram(
      ZELK_MINER_BINARY, {"-gateway", "http://127.0.0.1:1", "-key-stdin", "-key", std::string(kKey)},
      {}, "", /*close_stdin=*/true);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.err, HasSubstr(" zelk-miner: read private key from stdin: read /dev/stdin: "
                                 "bad file descriptor\n"));
  EXPECT_THAT(run.err, Not(HasSubstr(kKey)));
  EXPECT_EQ(run.out, "");
}

TEST(ZelkMinerBinary, LogLinesCarryTheDateAndTime) {
  const testing::ProgramRun run = testing::RunProgram(ZELK_MINER_BINARY, {}, {}, "");
  ASSERT_EQ(run.exit_status, 1);
  // "YYYY/MM/DD HH:MM:SS zelk-miner: ..."
  ASSERT_GE(run.err.size(), 20u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(run.err[i], '/');
  for (size_t i : {13u, 16u}) EXPECT_EQ(run.err[i], ':');
  EXPECT_THAT(run.err.substr(20), StartsWith("zelk-miner: -gateway and the private key"));
}

// A program that started the miner and then ended leaves its pipes without a reader: the miner's
// next line must not end it (SIGPIPE), whatever the starter's signal dispositions were.
TEST(ZelkMinerBinary, AnOutputNobodyReadsDoesNotEndTheProgram) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    // The readers are gone before the miner writes: every line it writes meets a closed pipe.
    ::execl(ZELK_MINER_BINARY, ZELK_MINER_BINARY, "help", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[0]);
  ::close(err[0]);
  ::close(out[1]);
  ::close(err[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace zelk::miner
