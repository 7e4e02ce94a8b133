// An HTTPS host for the tests of the clients that fetch over TLS (the update's release host, the
// throughput probe): a server on 127.0.0.1 (port 0) under a self-signed certificate for "localhost"
// and 127.0.0.1, made when the server starts. Each connection carries one request; the script
// maps its head to the raw reply bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "platform/core/mutex.h"

namespace zelk::desktop::testing {

class TlsReleaseHost {
 public:
  using Script = std::function<std::string(const std::string& request_head)>;

  // `dir` receives the certificate file (CaFile()).
  TlsReleaseHost(const std::string& dir, Script script);
  ~TlsReleaseHost();

  int Port() const { return port_; }
  // The PEM certificate a client must trust.
  const std::string& CaFile() const { return ca_file_; }
  // "https://<host>:<port><path>".
  std::string Url(std::string_view host, std::string_view path) const;
  // Requests whose request line holds `path` so far.
  int Requests(std::string_view path) const;

  // A reply with a Content-Length; `headers` are extra lines, each ending in "\r\n".
  static std::string Reply(int status, std::string_view body, std::string_view headers = "");
  // A 200 reply whose body runs to the end of the connection (no declared length).
  static std::string ReplyWithoutLength(std::string_view body);
  // Where a reply holds this, the host sends what comes before it, waits kPauseFor (or until
  // it stops), then sends the rest: a transfer that stalls in the middle.
  static constexpr std::string_view kPause = "\x01pause\x01";
  static constexpr std::chrono::milliseconds kPauseFor{3000};

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  std::string ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable core::Mutex mu_;
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
  std::vector<std::string> heads_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::testing
