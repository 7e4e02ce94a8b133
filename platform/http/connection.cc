#include "platform/http/connection.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <poll.h>

#include <cstring>
#include <limits>
#include <ctime>
#include <memory>
#include <string>

#include "platform/core/strconv.h"
#include "platform/http/errors.h"
#include "platform/http/listener.h"
#include "platform/http/server.h"
#include "platform/http/socket_stream.h"
#include "platform/http/status_text.h"

namespace zelk::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Go's slack over MaxHeaderBytes: its reader accepts this much more before refusing.
constexpr size_t kHeaderSlack = 4096;
// The unread rest of a body that is read and dropped to keep a connection (Go's value).
constexpr uint64_t kMaxDrain = 256 << 10;

// "Mon, 02 Jan 2006 15:04:05 GMT" for now, made once a second per thread.
const std::string& DateNow() {
  thread_local std::time_t cached = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// What Go's content sniffing decides for the two cases our handlers produce: text or bytes.
std::string_view SniffContentType(std::string_view body) {
  for (unsigned char c : body.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// A header value as Go writes it: CR and LF become spaces, so a value cannot add a field.
void AppendSanitized(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// The body of the request in flight, read from the parser on demand.
class ParserBody final : public BodySource {
 public:
  ParserBody(SocketStream& stream, beast::flat_buffer& buffer, Parser& parser, bool expect_continue)
      : stream_(stream), buffer_(buffer), parser_(parser), expect_continue_(expect_continue) {}

  // True while the client still waits for "100 Continue" and so has sent no body yet.
  bool AwaitingContinue() const { return expect_continue_; }

  core::Result<size_t> ReadSome(std::span<char> out) override {
    if (parser_.is_done()) return 0;
    if (expect_continue_) {
      // The client waits for leave to send its body: it is given on the first read only,
      // so a handler that refuses without reading spares the transfer.
      expect_continue_ = false;
      if (!stream_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n", "")) {
        return core::Fail(core::Error::OfKind(kTransport, "write: broken pipe"));
      }
    }
    for (;;) {
      auto& body = parser_.get().body();
      body.data = out.data();
      body.size = out.size();
      beast::error_code ec;
      bhttp::read_some(stream_, buffer_, parser_, ec);
      size_t n = out.size() - body.size;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec == boost::asio::error::timed_out) {
        return core::Fail(core::Error::OfKind(kReadDeadline, "i/o timeout"));
      }
      if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message) {
        return core::Fail(core::Error::OfKind(kTransport, "unexpected EOF"));
      }
      if (ec) return core::Fail(core::Error::OfKind(kTransport, ec.message()));
      if (n > 0 || parser_.is_done()) return n;
    }
  }

 private:
  SocketStream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  bool expect_continue_;
};

// The server's ResponseWriter: holds the reply until the handler returns.
class ConnWriter final : public ResponseWriter {
 public:
  explicit ConnWriter(SocketStream& stream) : stream_(stream) {}
  Header& header() override { return written_ ? spare_ : header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    written_ = true;
  }
  core::Status Write(std::string_view bytes) override {
    WriteHeader(200);
    body_.append(bytes);
    return {};
  }
  core::Status SetReadDeadline(Clock::time_point deadline) override {
    stream_.SetReadDeadline(deadline);
    return {};
  }

  // The status line and header block; `keep_alive` false adds "Connection: close".
  std::string Head(bool head_request, bool keep_alive) {
    int status = status_ == 0 ? 200 : status_;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    const std::string_view reason = StatusText(status);
    if (reason.empty()) {
      out += "status code " + std::to_string(status);
    } else {
      out += reason;
    }
    out += "\r\n";
    bool allowed = BodyAllowed(status);
    if (allowed && !body_.empty() && !header_.Has("Content-Type")) {
      header_.Set("Content-Type", SniffContentType(body_));
    }
    if (!header_.Has("Date")) out.append("Date: ").append(DateNow()).append("\r\n");
    bool keep_length = head_request && body_.empty() && header_.Has("Content-Length");
    for (const auto& [name, value] : header_.Fields()) {
      if (core::EqualFoldASCII(name, "Connection") ||
          (core::EqualFoldASCII(name, "Content-Length") && !keep_length)) {
        continue;
      }
      AppendSanitized(out, name);
      out += ": ";
      AppendSanitized(out, value);
      out += "\r\n";
    }
    if (allowed && !keep_length) out += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }
  const std::string& Body() const { return body_; }
  int Status() const { return status_ == 0 ? 200 : status_; }

 private:
  SocketStream& stream_;
  Header header_;
  Header spare_;  // what a handler changes after the head is fixed goes nowhere
  int status_ = 0;
  bool written_ = false;
  std::string body_;
};

// The reply Go's server writes itself for a request it cannot read.
void WriteRefusal(SocketStream& stream, std::string_view status_text) {
  std::string head = "HTTP/1.1 " + std::string(status_text) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  // The connection closes after this either way.
  (void)stream.WriteAll(head, status_text);
}

// Reads and drops the rest of a body that the handler left; false when it is too long or
// fails (the connection must close).
bool DrainBody(ServerRequest& request) {
  if (request.BodyDone()) return true;
  if (request.BodyOverflowed()) return false;
  if (auto length = request.ContentLength(); length && *length > kMaxDrain) return false;
  request.LimitBody(kMaxDrain);
  char chunk[16384];
  for (;;) {
    auto n = request.ReadBody(chunk);
    if (!n) return false;
    if (*n == 0) return true;
  }
}

// Whether the peer has closed its end (or the connection broke): a look that does not wait.
// Bytes of a pipelined next request are no hang-up.
bool PeerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

void ServeConnection(ConnectionState& conn, const Handler& handler, const ServerOptions& options,
                     IdleGate& gate, Clock::time_point accepted) {
  SocketStream stream(conn.fd);
  beast::flat_buffer buffer;
  std::string remote = PeerAddress(conn.fd);
  bool first = true;
  for (;;) {
    if (buffer.size() == 0) {
      // Waiting for the next request: an idle connection, which a shutdown may close.
      if (!gate.EnterIdle(conn)) return;
      stream.SetReadDeadline(first ? accepted + options.read_header_timeout
                                   : Clock::now() + options.idle_timeout);
      bool readable = stream.WaitReadable();
      gate.LeaveIdle(conn);
      if (!readable) return;
    }
    stream.SetReadDeadline((first ? accepted : Clock::now()) + options.read_header_timeout);
    first = false;

    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes + kHeaderSlack));
    // Handlers set their own body limits. Beast 1.74 compares a Content-Length against an
    // absent limit as if it were exceeded, so "none" is written as the largest value.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec == bhttp::error::header_limit) {
      WriteRefusal(stream, "431 Request Header Fields Too Large");
      return;
    }
    if (ec == boost::asio::error::timed_out || ec == boost::asio::error::eof ||
        ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
      return;
    }
    if (ec) {
      WriteRefusal(stream, "400 Bad Request");
      return;
    }
    // No whole-request read time-out: the body waits as long as the handler lets it.
    stream.SetReadDeadline(std::nullopt);

    const auto& head = parser.get();
    Header header;
    for (const auto& field : head) {
      header.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                 std::string_view(field.value().data(), field.value().size()));
    }
    bool expect_continue = core::EqualFoldASCII(header.Get("Expect"), "100-continue");
    std::optional<uint64_t> length;
    if (auto cl = parser.content_length()) length = *cl;
    std::unique_ptr<BodySource> body;
    ParserBody* parser_body = nullptr;
    if (!parser.is_done()) {
      auto owned = std::make_unique<ParserBody>(stream, buffer, parser, expect_continue);
      parser_body = owned.get();
      body = std::move(owned);
    }
    ServerRequest request(std::string(head.method_string()), std::string(head.target()),
                          std::move(header), std::move(body), length);
    request.SetRemoteAddr(remote);
    request.SetContext(conn.context);
    request.SetClientGoneProbe([fd = conn.fd] { return PeerClosed(fd); });

    ConnWriter writer(stream);
    handler(writer, request);

    // A client still waiting for "100 Continue" gets the reply without it and the connection
    // closes (as Go's server does): asking for the body only to drop it would defeat a refusal
    // made before the body.
    bool awaiting = parser_body != nullptr && parser_body->AwaitingContinue();
    bool keep_alive = parser.keep_alive() && !awaiting && DrainBody(request) && !gate.Closing();
    std::string reply_head = writer.Head(request.Method() == "HEAD", keep_alive);
    bool send_body = request.Method() != "HEAD" && BodyAllowed(writer.Status());
    if (!stream.WriteAll(reply_head, send_body ? std::string_view(writer.Body()) : "")) return;
    if (!keep_alive) return;
  }
}

}  // namespace zelk::http
