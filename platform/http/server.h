// Server: HTTP/1.1 on Beast's parser, one thread per open connection (threads are kept for
// the next connection when one closes, so a loaded server does not start a thread per
// connection). A handler runs on its connection's thread and may block; it reads the body
// itself, as a stream, only when it wants it.
//
// Behaviour as Go's net/http server with these settings: the request header block must
// arrive within read_header_timeout of the connection's first byte wait (10 s), a kept-alive
// connection may wait idle_timeout for its next request (60 s), a header block over
// max_header_bytes (plus the 4096 bytes of slack Go allows) gets 431, a malformed request 400;
// neither a whole-request read time-out nor a write time-out applies, but a handler may set a
// read deadline for its own body (ResponseWriter::SetReadDeadline). After a handler returns,
// an unread rest of the body of up to 256 KiB is read and dropped so the connection can carry
// the next request; a longer one closes the connection.
//
// Lifecycle: Listen, then Serve (blocking) on some thread; Shutdown from another. The Server
// must outlive Serve's return; its destructor closes what is still open and waits for every
// connection thread, handlers included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/connection.h"
#include "platform/http/listener.h"
#include "platform/http/serve_mux.h"

namespace zelk::http {

struct ServerOptions {
  std::chrono::milliseconds read_header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
  size_t max_header_bytes = 32'768;
  // Connections served at once; further ones are closed as soon as they are accepted.
  size_t max_connections = 10'000;
};

class Server final : private IdleGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address ("127.0.0.1:0", ":9090", "[::1]:0"); errors as Listener::Listen.
  core::Status Listen(std::string_view address);
  // The bound port and address; valid after a successful Listen.
  uint16_t Port() const { return port_; }
  const std::string& Address() const { return address_; }

  // Accepts and serves connections until Shutdown or Close; then returns success. Fails
  // without a successful Listen.
  core::Status Serve();
  core::Status ListenAndServe(std::string_view address);

  // Stops accepting, closes idle connections and waits for requests in flight to finish and
  // their connections to close. When `deadline` passes first, the remaining connections are
  // closed, their requests' contexts cancelled, and the result is kDeadlineExceeded
  // ("context deadline exceeded"). Safe from any thread; a second call waits again.
  core::Status Shutdown(Clock::time_point deadline);
  // Closes everything at once (Shutdown with a deadline already passed, without the error).
  void Close();

  // Open connections (for tests and metrics).
  size_t OpenConnections() const;

 private:
  void Dispatch(int fd);
  void WorkerLoop();
  void ServeOne(int fd);
  void ForceCloseLocked();
  bool EnterIdle(ConnectionState& conn) override;
  void LeaveIdle(ConnectionState& conn) override;
  bool Closing() const override;

  Handler handler_;
  ServerOptions options_;
  std::optional<Listener> listener_;
  uint16_t port_ = 0;
  std::string address_;

  mutable std::mutex mu_;
  std::condition_variable changed_;       // connections or workers changed
  std::condition_variable work_;          // a connection waits for a worker
  bool closing_ = false;                  // GUARDED_BY(mu_)
  std::set<ConnectionState*> conns_;      // GUARDED_BY(mu_)
  std::deque<int> pending_;               // GUARDED_BY(mu_)
  size_t workers_ = 0;                    // GUARDED_BY(mu_)
  size_t idle_workers_ = 0;               // GUARDED_BY(mu_)
};

}  // namespace zelk::http
