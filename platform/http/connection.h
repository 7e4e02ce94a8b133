// One accepted connection, driven on one of the server's I/O threads: wait for a request (no
// thread while it waits), read its header block through Beast's parser, run the handler (on
// the I/O thread itself when it never blocks and the request has no body, else on a worker
// thread with the body left on the socket), then send the reply from the I/O thread (a file
// body in bounded pieces, sendfile first) and repeat while the connection is kept alive.
//
// Time-outs: the header block must arrive within read_header_timeout (from the accept, or from
// the first byte of a later request), a kept-alive connection waits idle_timeout for its next
// request, and a reply write that makes no progress for write_timeout drops the connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/cancel_token.h"
#include "platform/http/hand_back.h"
#include "platform/http/reply_writer.h"
#include "platform/http/request_parse.h"
#include "platform/http/serve_mux.h"
#include "platform/http/worker_pool.h"

namespace zelk::http {

struct ServerOptions;
class Connection;

// What a connection asks of its server.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  virtual const Handler& ConnectionHandler() const = 0;
  virtual const ServerOptions& Options() const = 0;
  // Whether the handler of a request without a body may run on the I/O thread.
  virtual bool NeverBlocks(std::string_view method, std::string_view target) const = 0;
  virtual bool Closing() const = 0;
  // Marks the connection idle (waiting for a request's first byte, the first request's as
  // well as a kept-alive connection's next); false when the server is shutting down (the
  // connection closes instead).
  virtual bool EnterIdle(Connection& conn) = 0;
  virtual void LeaveIdle(Connection& conn) = 0;
  // The pools the handlers run on: requests without a body, requests with a body still to be
  // read, and those of them to be answered promptly (ServerOptions::prompt_bodies).
  enum class Lane { kQuick, kBody, kPrompt };
  // Whether a request with a body goes on the prompt lane.
  virtual bool Prompt(std::string_view method, std::string_view target) const = 0;
  // Runs a handler on a worker of `lane`.
  virtual void SubmitWork(WorkerPool::Task task, Lane lane) = 0;
  // Forgets the connection and closes its socket (under the owner's lock, so that the owner
  // never acts on a descriptor number given to someone else since).
  virtual void Closed(Connection& conn) = 0;
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `socket` is bound to an event loop that one thread runs; `hand_back` is that loop's, for
  // the replies of handlers run on workers.
  Connection(ConnectionOwner& owner, boost::asio::ip::tcp::socket socket, HandBack& hand_back,
             Clock::time_point accepted);

  // Starts serving; the connection keeps itself alive until it closes.
  void Start();

  int Fd() const { return fd_; }
  // The context of the connection's requests; cancelled when the server gives up on them.
  const CancelToken& Context() const { return context_; }
  // Closes the socket; only the owner calls it, from Closed.
  void CloseSocket();
  // From any thread: closes the connection if it still waits for a request.
  void WakeIdle();
  // From any thread: ends what the connection waits for (the owner shut the socket down).
  void Abort();

  // The owner's view of the connection: whether it waits for a request, and since when
  // (Clock::time_point's count); set by the connection's thread, read by the owner's.
  std::atomic<bool> idle{false};
  std::atomic<Clock::rep> idle_since{0};

 private:
  enum class Wait { kNone, kIdle, kHeader, kWrite };

  void WaitRequest();
  void BeginHeader();
  void ParseHeader();
  void OnHeader(boost::beast::error_code ec);
  // Runs the handler where the caller is and makes the reply; false when the connection is
  // to close without one.
  bool Handle();
  void HandleOnWorker();
  void Finish(bool send);
  // The server's own reply, "Connection: close": the status text, and ": " and `detail`
  // after it in the body when given (a 400's reason).
  void SetRefusal(std::string_view status_text, std::string_view detail);
  void Refuse(std::string_view status_text);
  void Send();
  void WriteBuffered();
  void SendFilePieces();
  void AwaitWritable();
  void ReplySent();
  // Ends a connection whose last reply is sent: see the definition.
  void CloseAfterPeerReads();
  void DropUntilPeerCloses(std::shared_ptr<std::array<char, 4096>> sink);
  // Sets the deadline of what the connection waits for now; past it, the wait ends.
  void Arm(Clock::time_point deadline, Wait wait);
  void SetTimer(Clock::time_point at);
  void Disarm();
  void Close();

  ConnectionOwner& owner_;
  boost::asio::ip::tcp::socket socket_;
  HandBack& hand_back_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer retry_;  // a stalled file reply's next try
  boost::asio::steady_timer linger_;  // how long a closing connection waits for the peer
  const int fd_;
  const Clock::time_point accepted_;
  std::string remote_;
  CancelToken context_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool first_ = true;
  bool closed_ = false;
  Wait waiting_ = Wait::kNone;
  bool timed_out_ = false;
  uint64_t timer_generation_ = 0;
  Clock::time_point deadline_;  // of what waiting_ names
  bool timer_set_ = false;      // a wait on timer_ is pending, at timer_at_
  Clock::time_point timer_at_;
  const Clock::duration timer_step_;  // the furthest ahead the timer is set

  // The reply in flight.
  Reply reply_;
  size_t written_ = 0;  // of head and body
  std::string piece_;   // a piece of the file when sendfile cannot be used
  bool copy_file_ = false;
  uint64_t write_wait_ = 0;  // the file reply's current wait for room
  bool keep_alive_ = false;
  bool body_left_ = false;  // the reply's request left some of its body unread
};

}  // namespace zelk::http
