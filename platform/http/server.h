// Server: HTTP/1.1 on Beast's parser, asynchronous on a pool of I/O threads (one per processor
// the process may use by default, each with its own event loop, accepting from the listening
// socket and serving the connections it accepted), with the
// handlers that may block on bounded pools of worker threads. A connection costs memory (its
// buffer, capped), not a thread: waiting for a request, reading a header block and sending a
// reply happen on the connection's I/O thread. A handler that never blocks (the route table
// says which: ServerOptions::non_blocking) runs there too when its request has no body; any
// other runs on a worker, where it may block and reads the body itself, as a stream, only when
// it wants it. Requests with a body and requests without one run on two pools of workers, so
// a crowd of slow uploads never holds up a cheap route; the body pool's threads run at a lower
// scheduling priority, so that they do not starve the I/O threads and the cheap routes of the
// processor either, and the I/O threads hand them work without a lock they share (see
// WorkerPool). Requests with a small body whose sender awaits the answer against a deadline (a
// transaction, a remote call; ServerOptions::prompt_bodies says which) run on a third pool of
// their own at the process's priority: on a loaded machine the body lane's lower priority
// would hold them back for seconds behind every other process, and beside the cheap lane they
// would wait behind its slow handlers. A request that finds every worker of its pool busy waits in a bounded
// queue; past it (or when no worker thread can be started) it gets 503 and the connection
// closes. The threads are named for what they serve: "http-io", "http-quick", "http-body",
// "http-prompt".
//
// Behaviour as Go's net/http server with these settings: the request header block must
// arrive within read_header_timeout of the connection's first byte wait (10 s), a kept-alive
// connection may wait idle_timeout for its next request (60 s), a header block over
// max_header_bytes (plus the 4096 bytes of slack Go allows) gets 431, a malformed request 400.
// No whole-request read time-out applies, but a handler may set a read deadline for its own
// body (ResponseWriter::SetReadDeadline); a chunk line or trailer block larger than the header
// block cap, or chunk framing far beyond its data (Go's rule), fails the body read. No
// whole-reply write time-out applies either, but a reply whose write makes no progress for
// write_timeout is dropped with its connection. After a handler returns, an unread rest of the
// body of up to 256 KiB (or the route's smaller body limit), framing included, is read within
// read_header_timeout and dropped so the connection can carry the next request; a longer or
// slower one closes the connection. The body's caps hold there too: a chunk line too long or
// broken framing is answered 400 ("400 Bad Request: header line too long"), a trailer block too
// large 431, in place of the handler's reply.
//
// At max_connections, a new connection makes the longest-idle connection close: one between
// requests, or one that has sent nothing since it was accepted; when none is idle, the new one
// is closed as soon as it is accepted.
//
// Lifecycle: Listen, then Serve (blocking) on some thread; Shutdown from another. The Server
// must outlive Serve's return; its destructor closes what is still open and waits for every
// connection and handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/serve_mux.h"
#include "platform/http/worker_pool.h"

namespace zelk::http {

struct ServerOptions {
  std::chrono::milliseconds read_header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
  // A reply write that accepts no byte for this long drops the connection.
  std::chrono::milliseconds write_timeout{60'000};
  size_t max_header_bytes = 32'768;
  // Connections served at once (see the class comment for what happens at the cap).
  size_t max_connections = 10'000;
  // Threads for the sockets; 0 for one per processor the process may run on. Handlers of requests with a body run on
  // at most max_workers more, with up to max_queued requests waiting for one; handlers of
  // requests without a body on at most max_quick_workers others, with up to max_quick_queued
  // waiting.
  size_t io_threads = 0;
  size_t max_workers = 128;
  size_t max_queued = 1024;
  size_t max_quick_workers = 128;
  size_t max_quick_queued = 1024;
  // The requests with a body that run on the prompt lane, on at most max_prompt_workers
  // threads with up to max_prompt_queued waiting. Empty: every request with a body runs on
  // the body lane.
  NonBlockingFilter prompt_bodies;
  size_t max_prompt_workers = 32;
  size_t max_prompt_queued = 1024;
  // How worker threads start; empty for std::thread (a seam for tests).
  WorkerPool::ThreadStarter start_worker;
  // The requests whose handler never blocks (ServeMux::NonBlockingRequests of the table the
  // handler serves): those without a body run on their connection's I/O thread. Empty: every
  // handler runs on a worker. It runs on the I/O threads itself, so it must not block either.
  NonBlockingFilter non_blocking;
};

class Server final {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address ("127.0.0.1:0", ":9090", "[::1]:0"); errors as Listener::Listen.
  core::Status Listen(std::string_view address);
  // The bound port and address; valid after a successful Listen. Port is 0 before it and may
  // be read from any thread meanwhile (a thread that sees a port also sees the address).
  uint16_t Port() const;
  const std::string& Address() const;

  // Accepts and serves connections until Shutdown or Close; then returns success. Fails
  // without a successful Listen, when no I/O thread can be started, or when accepting fails
  // for good ("accept tcp <address>: <cause>").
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
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::http
