// The Client on libcurl. Each CurlClient keeps a small pool of transfer handles (each with its
// own connection cache of a few connections), so repeated calls to one host reuse kept-alive
// connections; a call takes a free handle or makes one, so calls from many threads at once
// never wait for each other, and handles beyond the pool's size are closed when their call ends.
//
// TLS peers are verified against the system's certificate store (or the options' CA file). Only http and https URLs are
// fetched, on the first request and on every redirect.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/http/client.h"

namespace zelk::http {

struct ClientOptions {
  // Whole-request time-out, from the start of the call to the last byte of the body
  // (Go's http.Client.Timeout); zero for none.
  std::chrono::milliseconds timeout{0};
  // The longest reply body read; zero for no limit.
  size_t max_body_bytes = 0;
  // What a longer body does: an error of kind kResponseTooLarge (the default), or, when true,
  // a successful reply whose body is cut at max_body_bytes (Go's io.LimitReader over the body).
  bool cut_body_at_limit = false;
  // Redirects followed before "stopped after N redirects" (Go's default policy is 10); zero
  // returns the redirect reply itself.
  int max_redirects = 10;
  // When set, asked before every connection attempt, to each address a name resolved to and on
  // every redirect: the host and port as the URL being fetched names them, and the address
  // (IP text) about to be dialled. An error refuses that address; when no address connects,
  // the last refusal (unless a later allowed address failed to connect) is the request's
  // error. A guarded client also ignores proxy settings, so that the guard sees the real peer.
  std::function<core::Status(const std::string& host, const std::string& port,
                             const std::string& ip)>
      dial_guard{};
  // No proxy at all, whatever the environment's proxy variables say (a guarded client never
  // uses one either).
  bool without_proxy = false;
  // Connection attempts give up after this (zero: libcurl's default).
  std::chrono::milliseconds connect_timeout{0};
  // A file of PEM certificates that TLS peers are verified against as well: for tests that
  // serve HTTPS under a certificate they made themselves. Empty for the system's store alone.
  std::string ca_file{};
  // Transfer handles (each with its kept-alive connections) kept idle between calls, at most;
  // zero keeps none, so that each call's connection closes as the call ends (for a client
  // that seldom meets one host twice). An idle handle unused for `idle_close_after` is
  // closed at the client's next call.
  size_t idle_handles = 4;
  std::chrono::milliseconds idle_close_after{std::chrono::seconds(30)};
};

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options = {});
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  core::Result<Response> Do(const Request& request, const CancelToken& cancel) override;

  const ClientOptions& Options() const { return options_; }

  // Each handle keeps at most this many kept-alive connections: a client that met many hosts
  // (a repairing miner fetches from a new holder for nearly every shard) holds few
  // descriptors afterwards.
  static constexpr size_t kConnectionsPerHandle = 2;

 private:
  struct Handle;
  std::unique_ptr<Handle> Take();
  void Give(std::unique_ptr<Handle> handle);

  ClientOptions options_;
  core::Mutex mu_;
  struct Idle {
    std::unique_ptr<Handle> handle;
    std::chrono::steady_clock::time_point since;
  };
  // The least recently used first.
  std::vector<Idle> idle_ GUARDED_BY(mu_);
};

}  // namespace zelk::http
