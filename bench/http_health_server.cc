// The load test's default target: platform/http serving GET /health as the miner does (the
// service headers on every reply and a small JSON object in Go's form), until SIGINT or
// SIGTERM, which shut it down gracefully.
//
//   http_health_server [-addr 127.0.0.1:9090]
//
// Prints "listening on <address>" on standard output once it accepts connections.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/core/go_json.h"
#include "platform/http/serve_mux.h"
#include "platform/http/server.h"

using namespace zelk;

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:9090";
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "-addr") == 0 || std::strcmp(argv[i], "--addr") == 0) &&
        i + 1 < argc) {
      addr = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [-addr host:port]\n", argv[0]);
      return 2;
    }
  }

  // The signals are taken by one waiting thread, so they must be blocked in all the others,
  // which inherit this mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string health = core::GoJson(nlohmann::json{
      {"status", "ok"},
      {"service", "zelk-miner"},
      {"version", "dev"},
      {"miner", "0x0000000000000000000000000000000000000000"},
      {"chain_id", ""},
  }) + "\n";
  http::ServeMux mux;
  mux.Handle("GET /health", [&](http::ResponseWriter& w, http::ServerRequest&) {
    w.header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(health);
  }, http::Blocking::kNever);
  http::Handler with_service_headers = [&mux](http::ResponseWriter& w, http::ServerRequest& r) {
    w.header().Set("X-Ostrel-Service", "zelk-miner");
    w.header().Set("X-Ostrel-Version", "dev");
    w.header().Set("X-Ostrel-API-Version", "v1");
    mux.Serve(w, r);
  };

  http::ServerOptions options;
  options.non_blocking = mux.NonBlockingRequests();
  http::Server server(with_service_headers, std::move(options));
  if (auto st = server.Listen(addr); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("listening on %s\n", server.Address().c_str());
  std::fflush(stdout);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    auto st = server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (!st) std::fprintf(stderr, "shutdown: %s\n", st.error().Text().c_str());
  });
  auto served = server.Serve();
  // Serve also ends on its own failure: the stopper then still waits for its signal.
  if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().Text().c_str());
    return 1;
  }
  return 0;
}
