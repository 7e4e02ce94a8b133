#include "cmd/zelk-miner/sidecar/sidecar_mode.h"

#include <unistd.h>

#include <thread>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/daemon/lifecycle.h"
#include "cmd/zelk-miner/sidecar/idle_watch.h"
#include "cmd/zelk-miner/sidecar/parent_watch.h"
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/url_authority.h"
#include "platform/flag/flag_set.h"
#include "platform/http/server.h"
#include "platform/os/heap_reuse.h"
#include "uploadclient/client.h"

namespace zelk::miner::sidecar {
namespace {

constexpr std::string_view kTokenEnv = "OSTREL_UPLOAD_SIDECAR_TOKEN";
constexpr auto kShutdownLimit = std::chrono::seconds(5);
// How often the sidecar looks whether uploads ended and it can give their memory back.
constexpr auto kHeapReturnTick = std::chrono::seconds(2);

struct Settings {
  std::string gateway, listen, token;
  std::chrono::nanoseconds idle{0};
};

core::Status CheckLoopback(const std::string& listen) {
  auto hp = encoding::SplitHostPort(listen);
  if (!hp) return core::Fail(core::Error::Wrap("-http-listen " + core::Quote(listen), hp.error()));
  auto ip = encoding::IpAddress::Parse(hp->host);
  if (!ip || !ip->IsLoopback()) {
    return core::Fail("-http-listen " + core::Quote(listen) + " is not loopback");
  }
  return {};
}

}  // namespace

core::Status RunUploadSidecar(std::span<const std::string> args, const ProgramIo& io) {
  Settings s;
  flag::FlagSet set("upload-sidecar");
  set.SetOutput(io.write_stderr);
  set.StringVar(&s.gateway, "gateway", "", "gateway base URL used to fetch the upload plan");
  set.StringVar(&s.listen, "http-listen", "127.0.0.1:0", "loopback HTTP listen address");
  set.StringVar(&s.token, "token", "",
                "bearer token required on /v1/upload; OSTREL_UPLOAD_SIDECAR_TOKEN is preferred");
  set.DurationVar(&s.idle, "idle-timeout", std::chrono::minutes(30),
                  "exit after this long without an upload (0 disables)");
  set.MarkSecret("token");
  RETURN_IF_ERROR(set.Parse(args));
  if (core::TrimSpace(s.gateway).empty()) return core::Fail("-gateway is required");
  if (core::TrimSpace(s.token).empty()) {
    s.token = std::string(core::TrimSpace(io.get_env(std::string(kTokenEnv)).value_or("")));
  }
  if (s.token.empty()) return core::Fail("-token or OSTREL_UPLOAD_SIDECAR_TOKEN is required");
  RETURN_IF_ERROR(CheckLoopback(s.listen));

  Context ctx;
  SignalContext signals(ctx);
  uploadclient::Config config;
  config.Gateway = s.gateway;
  config.TransportOnly = true;
  config.NoGatewayFallback = true;
  ASSIGN_OR_RETURN(std::unique_ptr<uploadclient::Client> client,
                   uploadclient::Client::New(std::move(config)));
  SidecarHandler handler(*client, s.token, {}, [&io](std::string_view line) { io.Log(line); });
  http::ServerOptions options;
  options.read_header_timeout = std::chrono::seconds(10);
  // No idle time-out of kept-alive connections beyond the server's own.
  http::Server server([&handler](http::ResponseWriter& w, http::ServerRequest& r) {
    handler.ServeHTTP(w, r);
  }, options);
  auto shutdown = [&server] {
    (void)server.Shutdown(std::chrono::steady_clock::now() + kShutdownLimit);
  };
  if (auto st = server.Listen(s.listen); !st) {
    client->Close();
    return st;
  }
  io.Log("upload-sidecar listening on " + server.Address());
  std::thread idle_watch;
  if (s.idle.count() > 0) {
    idle_watch = std::thread([&] {
      WatchSidecarIdle([&ctx] { return !ctx.WaitFor(kIdleTick); }, handler, s.idle, shutdown);
    });
  }
  std::thread parent_watch;
  if (auto parent = ParentPidOf(io.get_env(std::string(kParentPidEnv)).value_or(""))) {
    parent_watch = std::thread([&, parent = *parent] {
      WatchParent(parent, [] { return ::getppid(); }, [&ctx] { return !ctx.WaitFor(kParentTick); },
                  shutdown);
    });
  }
  // The program keeps freed large blocks in its heap for the next request (main.cc): once a
  // burst of uploads is over, what its bodies and shards took goes back to the system, or the
  // sidecar would stay at its busiest size until it ends.
  std::thread heap_return([&] {
    while (!ctx.WaitFor(kHeapReturnTick)) {
      if (handler.TakeQuietAfterUploads()) (void)os::ReturnFreeHeap();
    }
  });
  std::thread on_signal([&] {
    ctx.Wait();
    shutdown();
  });
  const core::Status served = server.Serve();
  // Ends the watchers: the signal task's shutdown of a stopped server returns at once.
  ctx.Cancel();
  on_signal.join();
  heap_return.join();
  if (idle_watch.joinable()) idle_watch.join();
  if (parent_watch.joinable()) parent_watch.join();
  client->Close();
  return served;
}

}  // namespace zelk::miner::sidecar
