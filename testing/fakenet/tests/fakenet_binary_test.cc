// The fakenet program: it prints one "<service> <URL>" line per service, serves the state file
// it was given, and ends with status 0 on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/curl_client.h"

namespace {

// A running fakenet program with its service URLs, stopped by SIGTERM.
struct Fakenet {
  // Stays -1 when no process was started. Stop() refuses zero and below, because kill() given 0 or
  // -1 would signal a whole group of processes instead of one child.
  pid_t pid = -1;
  // The read end of the program's standard output. It stays open after the URL lines, so a test
  // can still read what the program prints while it ends.
  FILE* lines = nullptr;
  std::map<std::string, std::string> urls;

  // Starts the program with `args` and reads its three URL lines.
  static Fakenet Start(std::vector<std::string> args) {
    Fakenet f;
    int out[2];
    if (pipe(out) != 0) return f;
    f.pid = fork();
    if (f.pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      // execv takes a null-terminated array of mutable pointers. They point into the child's own
      // copy of `args`, which lives until the exec replaces the process.
      std::vector<char*> argv{const_cast<char*>(ZELK_FAKENET_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZELK_FAKENET_BINARY, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers that
      // fork copied from the test process, which exit would run and flush a second time.
      _exit(127);
    }
    // While the parent held a write end, fgets would never see end of file. With it closed, a
    // program that exits early ends the loop below instead of blocking it.
    close(out[1]);
    f.lines = fdopen(out[0], "r");
    char buf[256];
    // fgets blocks until a line comes, so Start() returns once three lines are read or the program
    // has closed its output. Callers tell the two apart by the size of `urls`.
    for (int i = 0; i < 3 && fgets(buf, sizeof buf, f.lines) != nullptr; ++i) {
      std::string line(buf);
      const size_t space = line.find(' ');
      if (space == std::string::npos) break;
      f.urls[line.substr(0, space)] = line.substr(space + 1, line.size() - space - 2);
    }
    return f;
  }
  // The exit status after SIGTERM, or -1.
  int Stop() {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return -1;
    int wstatus = 0;
    // WIFEXITED is false when the signal itself killed the process, so a program that does not
    // handle SIGTERM gives -1 here, not a status of 0.
    if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
    if (lines != nullptr) fclose(lines);
    return WEXITSTATUS(wstatus);
  }
};

TEST(FakenetBinaryTest, TheNodeModeMakesBlocksFromItsGenesis) {
  const std::string genesis = ::testing::TempDir() + "/fakenet_genesis.json";
  std::ofstream(genesis) << R"({"chain_id": "zelk-node-1", "genesis_time": 1700000000,
      "accounts": [{"address": "0x00000000000000000000000000000000000000aa",
                    "coins": [{"denom": "wei", "amount": "77"}]}]})";
  Fakenet f = Fakenet::Start({"-node", "-genesis", genesis, "-block-interval", "20ms"});
  ASSERT_EQ(f.urls.size(), 3u);
  zelk::http::CurlClient http(zelk::http::ClientOptions{.timeout = std::chrono::seconds(5)});
  zelk::http::CancelToken cancel;
  nlohmann::json status;
  // Blocks come with time, so the height is polled: up to 500 tries with 10 ms between them, at
  // least five seconds in total. If height 2 never comes, the loop just ends and the check after
  // it fails.
  for (int i = 0; i < 500; ++i) {
    auto reply = http.Do({"GET", f.urls["chain-rpc"] + "/status"}, cancel);
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    status = nlohmann::json::parse(reply->body);
    // The node writes the height as a JSON string, so it is converted before the comparison.
    if (std::stoll(status["result"]["sync_info"]["latest_block_height"].get<std::string>()) >= 2) break;
    usleep(10'000);
  }
  EXPECT_EQ(status["result"]["node_info"]["network"], "zelk-node-1");
  EXPECT_GE(std::stoll(status["result"]["sync_info"]["latest_block_height"].get<std::string>()), 2);
  auto account = http.Do({"GET", f.urls["gateway"] + "/accounts/0x00000000000000000000000000000000000000aa"}, cancel);
  ASSERT_TRUE(account.has_value());
  auto doc = nlohmann::json::parse(account->body);
  EXPECT_EQ(doc["balance"], "77");
  EXPECT_EQ(doc["nonce"], "0");
  EXPECT_EQ(f.Stop(), 0);
}

// With a relay the program says at its end what its reads of the miners behind a NAT met.
TEST(FakenetBinaryTest, TheRelaysReadsAreCountedAtTheEnd) {
  Fakenet f = Fakenet::Start(
      {"-node", "-block-interval", "50ms", "-relay",
       "/ip4/127.0.0.1/tcp/1/p2p/12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq"});
  ASSERT_EQ(f.urls.size(), 3u);
  // The signal is sent by hand because Stop() would close `lines` before the closing text could be
  // read.
  ASSERT_EQ(kill(f.pid, SIGTERM), 0);
  std::string rest;
  // Reading to end of file comes before waitpid: the loop ends when the program closes its output,
  // and a drained pipe cannot block the program's last writes.
  char buf[512];
  while (fgets(buf, sizeof buf, f.lines) != nullptr) rest += buf;
  fclose(f.lines);
  f.lines = nullptr;
  int wstatus = 0;
  ASSERT_EQ(waitpid(f.pid, &wstatus, 0), f.pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  // Start() has already consumed the three URL lines, so the remainder must be exactly this text.
  // Nothing was read through the relay, hence the zeros.
  EXPECT_EQ(rest,
            "gateway relay: shard reads of miners behind a NAT: 0 turns (0 after a wait, the "
            "longest 0.0 s); refused: 0 with the line full, 0 with all lines full, 0 without a "
            "turn in time, 0 whose client had gone; read 0 over a circuit, 0.0 MB\n");
}

TEST(FakenetBinaryTest, NodeFlagRefusals) {
  const std::string bad = ::testing::TempDir() + "/fakenet_bad_genesis.json";
  std::ofstream(bad) << R"({"validators": []})";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"-genesis", bad}},
               {{"-node", "-genesis", bad}},
               {{"-node", "-genesis", "/nonexistent/g.json"}},
               {{"-relay", "/ip4/127.0.0.1/tcp/1/p2p/12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq"}}};
  // The cases are a genesis without -node, an unusable and an absent genesis with -node, and a
  // relay without -node.
  for (const Case& c : cases) {
    Fakenet f = Fakenet::Start(c.args);
    int wstatus = 0;
    // No signal is sent, since the program must end by itself. One that accepted the flags and
    // went on serving would leave this wait blocked.
    ASSERT_EQ(waitpid(f.pid, &wstatus, 0), f.pid);
    EXPECT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    EXPECT_TRUE(f.urls.empty());
    if (f.lines != nullptr) fclose(f.lines);
  }
}

TEST(FakenetBinaryTest, PrintsUrlsServesStateAndStopsOnSigterm) {
  const std::string state = ::testing::TempDir() + "/fakenet_state.json";
  std::ofstream(state) << R"({"chain_id": "zelk-file-1",
                             "gateway": {"params": {"min_miner_stake": "7"}}})";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    // Port 0 lets the system pick a free port, so the addresses are known only from the printed
    // lines. execl finds the end of its arguments by the null pointer, which is cast to the
    // pointer type it expects.
    execl(ZELK_FAKENET_BINARY, ZELK_FAKENET_BINARY, "-listen", "127.0.0.1:0", "-state",
          state.c_str(), "-evm-chain-id", "620", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  std::map<std::string, std::string> urls;
  char buf[256];
  for (int i = 0; i < 3 && fgets(buf, sizeof buf, lines) != nullptr; ++i) {
    std::string line(buf);
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    urls[line.substr(0, space)] = line.substr(space + 1, line.size() - space - 2);
  }
  ASSERT_EQ(urls.size(), 3u);
  ASSERT_TRUE(urls.contains("gateway") && urls.contains("chain-rpc") && urls.contains("evm-rpc"));
  EXPECT_TRUE(urls["gateway"].starts_with("http://127.0.0.1:")) << urls["gateway"];

  zelk::http::CurlClient http(zelk::http::ClientOptions{.timeout = std::chrono::seconds(5)});
  zelk::http::CancelToken cancel;
  auto status = http.Do({"GET", urls["gateway"] + "/status"}, cancel);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  auto doc = nlohmann::json::parse(status->body);
  EXPECT_EQ(doc["chain_id"], "zelk-file-1");
  EXPECT_EQ(doc["params"]["min_miner_stake"], "7");
  auto node = http.Do({"GET", urls["chain-rpc"] + "/status"}, cancel);
  ASSERT_TRUE(node.has_value());
  // The chain id from the state file must show at the chain node as well as at the gateway.
  EXPECT_EQ(nlohmann::json::parse(node->body)["result"]["node_info"]["network"], "zelk-file-1");
  zelk::http::Request rpc{"POST", urls["evm-rpc"]};
  rpc.body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId"})";
  auto evm = http.Do(rpc, cancel);
  ASSERT_TRUE(evm.has_value());
  // The 620 given on the command line comes back as a hexadecimal string: 2 * 256 + 6 * 16 + 12 =
  // 620.
  EXPECT_EQ(nlohmann::json::parse(evm->body)["result"], "0x26c");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  fclose(lines);
}

}  // namespace
