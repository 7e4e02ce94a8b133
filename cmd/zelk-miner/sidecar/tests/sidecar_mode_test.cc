// The upload-sidecar mode: its command-line refusals, and a whole run on loopback that serves
// /health, keeps the token out of every line it writes and ends on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "cmd/zelk-miner/sidecar/sidecar_mode.h"
#include "platform/http/curl_client.h"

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

TEST(SidecarModeTest, ServesOnLoopbackNeverLogsTheTokenAndEndsOnSigterm) {
  const std::string token = "tok-9f8e7d6c5b4a";
  CapturedIo io;
  io.env["OSTREL_UPLOAD_SIDECAR_TOKEN"] = "  " + token + "  ";
  core::Status result;
  std::thread run([&] {
    result = RunUploadSidecar(std::vector<std::string>{"-gateway", "http://127.0.0.1:1",
                                                       "-http-listen", "127.0.0.1:0"},
                              io.io);
  });
  std::string addr;
  for (int i = 0; i < 1000 && addr.empty(); ++i) {
    const std::string err = io.Err();
    const std::string key = "upload-sidecar listening on ";
    if (auto at = err.find(key); at != std::string::npos) {
      addr = err.substr(at + key.size(), err.find('\n', at) - at - key.size());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_FALSE(addr.empty()) << io.Err();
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
  ::kill(::getpid(), SIGTERM);
  run.join();
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(io.Err().find(token), std::string::npos) << io.Err();
}

}  // namespace
}  // namespace zelk::miner::sidecar
