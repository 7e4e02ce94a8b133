// The upload-sidecar mode: its command-line refusals, and a whole run on loopback that serves
// /health, keeps the token out of every line it writes and ends on SIGTERM, and gives an
// upload's memory back once it is over.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "cmd/zelk-miner/sidecar/sidecar_mode.h"
#include "platform/core/sanitizers.h"
#include "platform/http/curl_client.h"
#include "platform/os/heap_reuse.h"

namespace zelk::miner::sidecar {
namespace {

struct CapturedIo {
  std::mutex mu;
  std::string out, err;
  std::map<std::string, std::string> env;
  ProgramIo io;
  CapturedIo() {
    io.read_stdin_line = [] { return core::Result<std::string>(std::string()); };
    io.get_env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    io.write_stdout = [this](std::string_view b) {
      std::lock_guard<std::mutex> lock(mu);
      out += b;
    };
    io.write_stderr = [this](std::string_view b) {
      std::lock_guard<std::mutex> lock(mu);
      err += b;
    };
  }
  std::string Err() {
    std::lock_guard<std::mutex> lock(mu);
    return err;
  }
};

TEST(SidecarModeTest, CommandLineRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env_token;
    std::string error;
  } cases[] = {
      {"no gateway", {"-token", "t"}, "", "-gateway is required"},
      {"no token", {"-gateway", "http://gw"}, "", "-token or OSTREL_UPLOAD_SIDECAR_TOKEN is required"},
      {"blank env token", {"-gateway", "http://gw"}, "   ",
       "-token or OSTREL_UPLOAD_SIDECAR_TOKEN is required"},
      {"unspecified address", {"-gateway", "http://gw", "-token", "t", "-http-listen", "0.0.0.0:0"},
       "", "-http-listen \"0.0.0.0:0\" is not loopback"},
      {"host name", {"-gateway", "http://gw", "-token", "t", "-http-listen", "localhost:0"}, "",
       "-http-listen \"localhost:0\" is not loopback"},
      {"empty host", {"-gateway", "http://gw", "-http-listen", ":8080"}, "t",
       "-http-listen \":8080\" is not loopback"},
      {"no port", {"-gateway", "http://gw", "-token", "t", "-http-listen", "127.0.0.1"}, "",
       "-http-listen \"127.0.0.1\": address 127.0.0.1: missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedIo io;
    if (!c.env_token.empty()) io.env["OSTREL_UPLOAD_SIDECAR_TOKEN"] = c.env_token;
    auto st = RunUploadSidecar(c.args, io.io);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
  }
  CapturedIo io;
  auto st = RunUploadSidecar(std::vector<std::string>{"-nope"}, io.io);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Kind()->codespace, "flag");
  EXPECT_NE(io.Err().find("-idle-timeout duration"), std::string::npos) << io.Err();
}

// A mistyped token flag fails with the parser's message, which leaves the token out.
TEST(SidecarModeTest, TokenFlagErrorsNeverShowTheToken) {
  const std::string token = "tok-5e4d3c2b1a09";
  for (const std::string& arg : {"---token=" + token, "--=-token=" + token}) {
    SCOPED_TRACE(arg);
    CapturedIo io;
    auto st = RunUploadSidecar(std::vector<std::string>{"-gateway", "http://gw", arg}, io.io);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Kind()->codespace, "flag");
    EXPECT_EQ(st.error().Text().find(token), std::string::npos) << st.error().Text();
    EXPECT_EQ(io.Err().find(token), std::string::npos) << io.Err();
  }
}

// The mode run on a thread of its own with the token in the environment, until SIGTERM.
struct RunningSidecar {
  CapturedIo io;
  core::Status result;
  std::thread run;
  std::string addr;  // empty when it never said where it listens

  explicit RunningSidecar(const std::string& token) {
    io.env["OSTREL_UPLOAD_SIDECAR_TOKEN"] = "  " + token + "  ";
    run = std::thread([this] {
      result = RunUploadSidecar(std::vector<std::string>{"-gateway", "http://127.0.0.1:1",
                                                         "-http-listen", "127.0.0.1:0"},
                                io.io);
    });
    for (int i = 0; i < 1000 && addr.empty(); ++i) {
      const std::string err = io.Err();
      const std::string key = "upload-sidecar listening on ";
      if (auto at = err.find(key); at != std::string::npos) {
        addr = err.substr(at + key.size(), err.find('\n', at) - at - key.size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  // Ends the run; its outcome is `result`.
  void Stop() {
    if (!run.joinable()) return;
    ::kill(::getpid(), SIGTERM);
    run.join();
  }
  ~RunningSidecar() { Stop(); }
};

TEST(SidecarModeTest, ServesOnLoopbackNeverLogsTheTokenAndEndsOnSigterm) {
  const std::string token = "tok-9f8e7d6c5b4a";
  RunningSidecar sidecar(token);
  const std::string& addr = sidecar.addr;
  ASSERT_FALSE(addr.empty()) << sidecar.io.Err();
  http::CurlClient client;
  auto health = client.Do({"GET", "http://" + addr + "/health"}, {});
  ASSERT_TRUE(health) << health.error().Text();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"ok\":true}\n");
  http::Request up{"POST", "http://" + addr + "/v1/upload"};
  up.header.Set("Authorization", "Bearer " + token + "x");
  auto refused = client.Do(up, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  sidecar.Stop();
  EXPECT_TRUE(sidecar.result) << sidecar.result.error().Text();
  EXPECT_EQ(sidecar.io.Err().find(token), std::string::npos) << sidecar.io.Err();
}

// The process's resident anonymous memory (its heap among it), in bytes.
size_t ResidentAnonymous() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

// The program keeps freed large blocks in its heap (main.cc); the memory an upload's body took
// goes back to the system once no upload is under way, not when the sidecar ends.
TEST(SidecarModeTest, WhatAnUploadTookIsGivenBackOnceNoneIsUnderWay) {
  if (core::kAnySanitizer) GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
  ASSERT_TRUE(os::ReuseLargeAllocations());
  const std::string token = "tok-1a2b3c4d5e6f";
  RunningSidecar sidecar(token);
  ASSERT_FALSE(sidecar.addr.empty()) << sidecar.io.Err();
  const size_t before = ResidentAnonymous();
  constexpr size_t kShardText = size_t{24} << 20;
  {
    // A shard's text well past the C library's own mapping threshold, refused only after it
    // was read and decoded (no intent): the body, the document and the text were all held.
    http::Request up{"POST", "http://" + sidecar.addr + "/v1/upload"};
    up.header.Set("Authorization", "Bearer " + token);
    up.body = R"({"data_base64":")" + std::string(kShardText, 'A') + R"(","intent_id":""})";
    http::CurlClient client;
    auto refused = client.Do(up, {});
    ASSERT_TRUE(refused) << refused.error().Text();
    EXPECT_EQ(refused->status, 400) << refused->body;
  }
  const size_t held = ResidentAnonymous();
  // Given back within a few of the sidecar's looks (2 s apart); kept, it stays for good.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ResidentAnonymous() > before + kShardText / 2 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(ResidentAnonymous(), before + kShardText / 2)
      << "before " << before << ", after the upload " << held;
}

}  // namespace
}  // namespace zelk::miner::sidecar
