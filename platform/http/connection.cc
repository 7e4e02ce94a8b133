#include "platform/http/connection.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <utility>

#include "platform/core/strconv.h"
#include "platform/http/errors.h"
#include "platform/http/listener.h"
#include "platform/http/parser_body.h"
#include "platform/http/server.h"
#include "platform/http/socket_stream.h"

namespace zelk::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// The unread rest of a body that is read and dropped to keep a connection (Go's value).
constexpr uint64_t kMaxDrain = 256 << 10;
// The most one sendfile call moves, and the most one turn of an I/O thread sends of a file
// before it lets other connections run.
constexpr size_t kFilePiece = 1 << 20;
constexpr size_t kFileTurn = 8 << 20;
// How long a stalled file reply waits before it tries the socket again by itself.
constexpr auto kWriteRecheck = std::chrono::milliseconds(20);
// A piece of a file copied through memory where sendfile cannot read it.
constexpr size_t kCopyPiece = 64 << 10;
// How long a connection that ends after its reply still takes (and drops) what the client sends
// before the socket closes (Go's server waits as long).
constexpr auto kResetAvoidance = std::chrono::milliseconds(500);

// What reading and dropping the rest of a body that the handler left gave: whether the
// connection can carry the next request, and the server's own reply when the body broke its
// framing (the handler's reply is then not sent).
struct Drained {
  bool keep = false;
  std::string_view refusal;  // a status line's text, or empty
  std::string detail;        // the refusal's reason, for a 400
};

// Drains at most the route's body limit (Go's 256 KiB when it is larger or unset) of bytes
// off the connection, framing included, and waits for them at most `wait`.
Drained DrainBody(ServerRequest& request, ParserBody* body, SocketStream& stream,
                  std::chrono::milliseconds wait) {
  if (request.BodyDone()) return {true, {}, {}};
  // A body whose read already failed is not read again: its reply stands, the connection ends.
  if (request.BodyFailed() || body == nullptr) return {};
  const uint64_t budget = std::min(kMaxDrain, request.BodyLimit().value_or(kMaxDrain));
  const uint64_t start = body->Consumed();
  if (auto length = request.ContentLength(); length && *length - start > budget) return {};
  stream.SetReadDeadline(Connection::Clock::now() + wait);
  char chunk[16384];
  for (;;) {
    auto n = request.ReadBody(chunk);
    if (!n) {
      if (n.error().Is(kTrailersTooLarge)) {
        return {false, "431 Request Header Fields Too Large", {}};
      }
      if (n.error().Is(kBadChunking)) {
        return {false, "400 Bad Request", n.error().Text()};
      }
      return {};
    }
    if (*n == 0) return {true, {}, {}};
    if (body->Consumed() - start > budget) return {};
  }
}

// Whether the peer has closed its end (or the connection broke): a look that does not wait.
// Bytes of a pipelined next request are no hang-up.
bool PeerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

Connection::Connection(ConnectionOwner& owner, asio::ip::tcp::socket socket,
                       HandBack& hand_back, Clock::time_point accepted)
    : owner_(owner),
      socket_(std::move(socket)),
      hand_back_(hand_back),
      timer_(socket_.get_executor()),
      retry_(socket_.get_executor()),
      linger_(socket_.get_executor()),
      fd_(socket_.native_handle()),
      accepted_(accepted),
      buffer_(BufferCap(owner.Options().max_header_bytes)),
      timer_step_(std::max(std::chrono::milliseconds(1),
                           std::min({owner.Options().read_header_timeout,
                                     owner.Options().idle_timeout,
                                     owner.Options().write_timeout}))) {}

void Connection::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->remote_ = PeerAddress(self->fd_);
    self->WaitRequest();
  });
}

void Connection::CloseSocket() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void Connection::WakeIdle() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->closed_ || self->waiting_ != Wait::kIdle) return;
    boost::system::error_code ec;
    self->socket_.cancel(ec);
  });
}

void Connection::Abort() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->closed_) return;
    boost::system::error_code ec;
    self->socket_.cancel(ec);
  });
}

void Connection::Arm(Clock::time_point deadline, Wait wait) {
  waiting_ = wait;
  timed_out_ = false;
  deadline_ = deadline;
  // Setting the timer costs a system call and the cancelled wait's completion, several times a
  // request if every deadline did: the timer is moved only for a deadline that comes before it
  // (a later one is seen when it fires), and never set further ahead than the shortest
  // time-out, so that the deadlines of a request (the header's after the idle wait's) mostly
  // fall after it.
  if (timer_set_ && timer_at_ <= deadline) return;
  SetTimer(std::min(deadline, Clock::now() + timer_step_));
}

void Connection::SetTimer(Clock::time_point at) {
  timer_set_ = true;
  timer_at_ = at;
  uint64_t generation = ++timer_generation_;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (generation != self->timer_generation_) return;  // moved or cancelled since
    self->timer_set_ = false;
    if (ec || self->closed_ || self->waiting_ == Wait::kNone) return;
    const Clock::time_point now = Clock::now();
    if (now < self->deadline_) return self->SetTimer(std::min(self->deadline_, now + self->timer_step_));
    self->timed_out_ = true;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

void Connection::Disarm() {
  // The timer runs on and stops when it fires with nothing to wait for.
  waiting_ = Wait::kNone;
}

void Connection::WaitRequest() {
  if (closed_) return;
  if (buffer_.size() > 0) return BeginHeader();  // a pipelined request has begun
  const ServerOptions& options = owner_.Options();
  // Waiting for the next request: an idle connection, which a shutdown may close.
  if (!owner_.EnterIdle(*this)) return Close();
  if (first_) {
    // A connection that has sent nothing yet holds no buffer while it waits.
    Arm(accepted_ + options.read_header_timeout, Wait::kIdle);
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         self->owner_.LeaveIdle(*self);
                         if (self->closed_) return;
                         if (ec || self->timed_out_) return self->Close();
                         self->BeginHeader();
                       });
    return;
  }
  // A kept-alive one has its buffer already and reads into it at once: a wait for readiness
  // would cost Asio a system call to register the wait each time, where a read after the
  // previous request's short read costs none.
  Arm(Clock::now() + options.idle_timeout, Wait::kIdle);
  socket_.async_read_some(
      buffer_.prepare(std::min<size_t>(buffer_.max_size(), 65536)),
      [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
        self->buffer_.commit(n);
        self->owner_.LeaveIdle(*self);
        if (self->closed_) return;
        if (ec || self->timed_out_) return self->Close();
        self->BeginHeader();
      });
}

void Connection::BeginHeader() {
  const ServerOptions& options = owner_.Options();
  parser_.emplace();
  ConfigureParser(*parser_, options.max_header_bytes);
  Arm((first_ ? accepted_ : Clock::now()) + options.read_header_timeout, Wait::kHeader);
  first_ = false;
  ParseHeader();
}

void Connection::ParseHeader() {
  for (;;) {
    if (buffer_.size() > 0) {
      size_t before = buffer_.size();
      beast::error_code ec = Put(*parser_, buffer_);
      if (!ec && parser_->is_header_done()) return OnHeader({});
      if (ec && ec != bhttp::error::need_more) return OnHeader(ec);
      if (!ec && buffer_.size() != before) continue;
    }
    size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 65536);
    if (room == 0) return OnHeader(bhttp::error::header_limit);
    socket_.async_read_some(
        buffer_.prepare(room),
        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
          self->buffer_.commit(n);
          if (self->closed_) return;
          // The peer's end, a reset or the header time-out: nothing to answer.
          if (ec) return self->Close();
          self->ParseHeader();
        });
    return;
  }
}

void Connection::OnHeader(beast::error_code ec) {
  Disarm();
  if (ec == bhttp::error::header_limit) return Refuse("431 Request Header Fields Too Large");
  if (ec) return Refuse("400 Bad Request");
  const bool with_body = !parser_->is_done();
  const auto& head = parser_->get();
  const std::string_view method(head.method_string().data(), head.method_string().size());
  const std::string_view target(head.target().data(), head.target().size());
  if (!with_body && owner_.NeverBlocks(method, target)) return Finish(Handle());
  const ConnectionOwner::Lane lane = !with_body                      ? ConnectionOwner::Lane::kQuick
                                     : owner_.Prompt(method, target) ? ConnectionOwner::Lane::kPrompt
                                                                     : ConnectionOwner::Lane::kBody;
  auto self = shared_from_this();
  owner_.SubmitWork({
                        .run = [self] { self->HandleOnWorker(); },
                        .refuse =
                            [self] {
                              asio::post(self->socket_.get_executor(),
                                         [self] { self->Refuse("503 Service Unavailable"); });
                            },
                    },
                    lane);
}

void Connection::HandleOnWorker() {
  // The connection's I/O thread does nothing for it until the reply is handed back.
  const bool send = Handle();
  hand_back_.Post([self = shared_from_this(), send] { self->Finish(send); });
}

void Connection::Finish(bool send) {
  if (send) return Send();
  Close();
}

bool Connection::Handle() {
  if (context_.Done()) return false;  // the server gave up on the connection

  SocketStream stream(fd_);
  const auto& head = parser_->get();
  Header header;
  for (const auto& field : head) {
    header.Add(std::string_view(field.name_string().data(), field.name_string().size()),
               std::string_view(field.value().data(), field.value().size()));
  }
  bool expect_continue = core::EqualFoldASCII(header.Get("Expect"), "100-continue");
  std::optional<uint64_t> length;
  if (auto cl = parser_->content_length()) length = *cl;
  std::unique_ptr<BodySource> body;
  ParserBody* parser_body = nullptr;
  if (!parser_->is_done()) {
    auto owned = std::make_unique<ParserBody>(stream, buffer_, *parser_, expect_continue);
    parser_body = owned.get();
    body = std::move(owned);
  }
  ServerRequest request(std::string(head.method_string()), std::string(head.target()),
                        std::move(header), std::move(body), length);
  request.SetRemoteAddr(remote_);
  request.SetContext(context_);
  request.SetClientGoneProbe([fd = fd_] { return PeerClosed(fd); });

  ReplyWriter writer(stream);
  try {
    owner_.ConnectionHandler()(writer, request);
  } catch (...) {
    // A handler that fails this way has no reply to give: the connection closes, the
    // server goes on.
    return false;
  }

  // A client still waiting for "100 Continue" gets the reply without it and the connection
  // closes (as Go's server does): asking for the body only to drop it would defeat a refusal
  // made before the body.
  bool awaiting = parser_body != nullptr && parser_body->AwaitingContinue();
  // The body's caps hold whether or not a handler read it: a body that breaks them is
  // answered by the server, in place of the handler's reply.
  Drained drained;
  if (!awaiting) drained = DrainBody(request, parser_body, stream, owner_.Options().read_header_timeout);
  if (!drained.refusal.empty()) {
    SetRefusal(drained.refusal, drained.detail);
    return true;
  }
  keep_alive_ = parser_->keep_alive() && drained.keep && !owner_.Closing();
  body_left_ = !request.BodyDone();
  reply_ = writer.Take(request.Method() == "HEAD", keep_alive_);
  return true;
}

void Connection::SetRefusal(std::string_view status_text, std::string_view detail) {
  // The reply Go's server writes itself for a request it cannot read or take.
  reply_ = Reply{};
  reply_.head = "HTTP/1.1 " + std::string(status_text) +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  reply_.body = std::string(status_text);
  if (!detail.empty()) reply_.body.append(": ").append(detail);
  keep_alive_ = false;
}

void Connection::Refuse(std::string_view status_text) {
  SetRefusal(status_text, "");
  Send();
}

void Connection::Send() {
  if (closed_) return;
  written_ = 0;
  copy_file_ = false;
  Arm(Clock::now() + owner_.Options().write_timeout, Wait::kWrite);
  WriteBuffered();
}

void Connection::WriteBuffered() {
  const size_t head = reply_.head.size();
  const size_t total = head + reply_.body.size();
  if (written_ >= total) {
    if (reply_.file_fd >= 0 && reply_.file_length > 0) return SendFilePieces();
    return ReplySent();
  }
  std::array<asio::const_buffer, 2> pieces;
  if (written_ < head) {
    pieces[0] = asio::buffer(reply_.head.data() + written_, head - written_);
    pieces[1] = asio::buffer(reply_.body);
  } else {
    pieces[0] = asio::buffer(reply_.body.data() + (written_ - head), total - written_);
    pieces[1] = asio::const_buffer();
  }
  socket_.async_write_some(
      pieces, [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
        if (self->closed_) return;
        if (ec) return self->Close();  // gone, or no progress within the write time-out
        self->written_ += n;
        self->Arm(Clock::now() + self->owner_.Options().write_timeout, Wait::kWrite);
        self->WriteBuffered();
      });
}

void Connection::SendFilePieces() {
  size_t this_turn = 0;
  while (reply_.file_length > 0) {
    if (copy_file_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(reply_.file_length, kCopyPiece));
      piece_.resize(want);
      ssize_t n = ::pread(reply_.file_fd, piece_.data(), want,
                          static_cast<off_t>(reply_.file_offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Close();  // the file ended early: the reply cannot be completed
      reply_.file_offset += static_cast<uint64_t>(n);
      reply_.file_length -= static_cast<uint64_t>(n);
      reply_.head.clear();
      reply_.body.assign(piece_.data(), static_cast<size_t>(n));
      written_ = 0;
      return WriteBuffered();
    }
    off_t offset = static_cast<off_t>(reply_.file_offset);
    size_t want = static_cast<size_t>(std::min<uint64_t>(reply_.file_length, kFilePiece));
    ssize_t n = ::sendfile(fd_, reply_.file_fd, &offset, want);
    if (n > 0) {
      reply_.file_offset += static_cast<uint64_t>(n);
      reply_.file_length -= static_cast<uint64_t>(n);
      Arm(Clock::now() + owner_.Options().write_timeout, Wait::kWrite);
      this_turn += static_cast<size_t>(n);
      if (this_turn >= kFileTurn && reply_.file_length > 0) {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
          if (!self->closed_) self->SendFilePieces();
        });
        return;
      }
      continue;
    }
    if (n == 0) return Close();  // the file ended early
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AwaitWritable();
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      copy_file_ = true;  // a file sendfile cannot read: through memory, a piece at a time
      continue;
    }
    return Close();
  }
  ReplySent();
}

void Connection::AwaitWritable() {
  // Room in the socket's buffer is awaited from the reactor, and also looked for again after
  // a short while: a readiness edge that came between sendfile's refusal and the wait would
  // otherwise leave the reply stalled until the write time-out.
  uint64_t generation = ++write_wait_;
  auto resume = [self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (self->closed_ || generation != self->write_wait_) return;
    if (self->timed_out_) return self->Close();
    if (ec && ec != asio::error::operation_aborted) return self->Close();
    ++self->write_wait_;
    self->SendFilePieces();
  };
  socket_.async_wait(asio::socket_base::wait_write, resume);
  retry_.expires_after(kWriteRecheck);
  retry_.async_wait([resume](const boost::system::error_code& ec) {
    if (!ec) resume(ec);
  });
}

void Connection::ReplySent() {
  Disarm();
  reply_ = Reply{};
  piece_ = std::string();
  if (keep_alive_ && !owner_.Closing()) return WaitRequest();
  if (body_left_) return CloseAfterPeerReads();
  Close();
}

// A socket closed while bytes the client sent are still unread makes the kernel answer with a
// reset, and a client still sending a body the server did not read (refused, or over its
// limit) then loses the reply it was about to read. So the write side is shut (the client
// reads the reply and its end), what the client still sends is read and dropped, and the socket
// closes when the client closes its end or after a short wait, whichever comes first.
void Connection::CloseAfterPeerReads() {
  if (closed_) return;
  boost::system::error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec || owner_.Closing()) return Close();
  linger_.expires_after(kResetAvoidance);
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->Close(); });
  DropUntilPeerCloses(std::make_shared<std::array<char, 4096>>());
}

void Connection::DropUntilPeerCloses(std::shared_ptr<std::array<char, 4096>> sink) {
  if (closed_) return;
  socket_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](
                                                   const boost::system::error_code& ec, size_t) {
    if (self->closed_) return;
    if (ec) return self->Close();  // the client's end, or the connection broke
    self->DropUntilPeerCloses(sink);
  });
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  auto keep = shared_from_this();  // the owner lets its reference go
  Disarm();
  ++timer_generation_;
  timer_.cancel();
  retry_.cancel();
  linger_.cancel();
  reply_ = Reply{};
  owner_.Closed(*this);
}

}  // namespace zelk::http
