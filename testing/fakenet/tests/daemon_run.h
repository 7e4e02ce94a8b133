// The miner daemon run in process: its standard error collected as it writes, and stopped and
// waited for however the test ends, so a failed assertion fails the test instead of leaving
// ctest waiting on the daemon.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/tests/captured_io.h"
#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/daemon/daemon.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/in_process_client.h"

namespace zelk::fakenet::testing {

// The text between `from` and the next `to` after it, or "".
inline std::string Between(const std::string& text, const std::string& from,
                           const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  if (b == std::string::npos) return "";
  return text.substr(a + from.size(), b - a - from.size());
}

// Services that reach the gateway and the transaction routes of `net` in process (with
// cfg.gateway = kInProcessGatewayUrl); `net` outlives the run.
// A miner on the in-process gateway with `key_hex` and its data in `data`: no upload
// authorisation, no free-disk floor, 400 GB declared, reconnects after a millisecond or two.
inline miner::Config InProcessMinerConfig(const std::string& key_hex, const std::string& data) {
  miner::Config cfg;
  cfg.gateway = std::string(kInProcessGatewayUrl);
  cfg.key = key_hex;
  cfg.data = data;
  cfg.addr = "127.0.0.1:0";
  cfg.endpoint = "https://miner.example";
  cfg.upload_auth = "off";
  cfg.min_free_disk = 0;
  cfg.capacity = 400'000'000'000;
  cfg.reconnect_initial = std::chrono::milliseconds(1);
  cfg.reconnect_max = std::chrono::milliseconds(2);
  return cfg;
}

inline std::function<void(miner::DaemonServices&)> InProcessServices(FakeNet& net) {
  return [&net](miner::DaemonServices& svc) {
    auto http = std::make_shared<InProcessClient>(net);
    svc.gateway_http = http;
    svc.miner_http = http;
    svc.tx_http = http;
  };
}

class DaemonRun {
 public:
  // Starts RunDaemonWith(cfg) over the built-in services, which `adjust` may replace; the
  // daemon handles no signals and stops on Stop or destruction.
  explicit DaemonRun(const miner::Config& cfg,
                     const std::function<void(miner::DaemonServices&)>& adjust = {})
      : cfg_(cfg), io_(captured_.Io()) {
    io_.write_stderr = [this](std::string_view b) {
      std::lock_guard lock(mu_);
      captured_.err.append(b);
    };
    miner::DaemonServices svc = miner::BuiltInDaemonServices(io_);
    svc.stop = stop_;
    svc.handle_signals = false;
    if (adjust) adjust(svc);
    done_ = std::async(std::launch::async,
                       [this, svc = std::move(svc)] { return miner::RunDaemonWith(cfg_, io_, svc); });
  }
  ~DaemonRun() {
    stop_->Cancel();
    if (done_.valid()) done_.wait();
  }
  DaemonRun(const DaemonRun&) = delete;
  DaemonRun& operator=(const DaemonRun&) = delete;

  std::string Log() {
    std::lock_guard lock(mu_);
    return captured_.err;
  }
  // Waits until the log holds `text` (or the daemon ended, or `limit` passed).
  bool WaitForLog(std::string_view text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (Log().find(text) != std::string::npos) return true;
      if (done_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready ||
          std::chrono::steady_clock::now() >= end) {
        return Log().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Stops the daemon and gives its exit status; -1 when it has not ended within 30 s.
  int Stop() {
    stop_->Cancel();
    if (!done_.valid()) return -1;
    if (done_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -1;
    return done_.get();
  }

 private:
  const miner::Config cfg_;
  miner::testing::CapturedIo captured_;
  miner::ProgramIo io_;
  std::mutex mu_;
  std::shared_ptr<miner::Context> stop_ = std::make_shared<miner::Context>();
  std::future<int> done_;
};

}  // namespace zelk::fakenet::testing
