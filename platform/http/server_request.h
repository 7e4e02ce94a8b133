// ServerRequest: a request as a handler sees it. Its body is read on demand from the
// connection (or from memory in tests), so a handler can stream a large upload instead of
// holding it; nothing is read before the handler asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/http/header.h"
#include "platform/http/route_pattern.h"

namespace zelk::http {

// Where body bytes come from. ReadSome gives at least one byte, or 0 at the end of the body,
// or an error (a broken connection, kReadDeadline).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual core::Result<size_t> ReadSome(std::span<char> out) = 0;
};

class ServerRequest {
 public:
  // `target` is the request target as sent ("/a/b?x=1"). `body` may be null for no body.
  ServerRequest(std::string method, std::string target, Header header,
                std::unique_ptr<BodySource> body, std::optional<uint64_t> content_length);

  // A request with an in-memory body, for handler tests.
  static ServerRequest ForTest(std::string method, std::string target, std::string body = "",
                               Header header = {});

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  // The escaped path (the target before "?") and the raw query after it.
  std::string_view Path() const;
  std::string_view RawQuery() const;
  // The first value of a query parameter, "" when absent.
  std::string QueryValue(std::string_view name) const;
  const Header& header() const { return header_; }
  // The Content-Length the client sent, if any (none for a chunked body).
  std::optional<uint64_t> ContentLength() const { return content_length_; }

  // The peer's "host:port" ("[::1]:5000" for IPv6), empty in tests unless set.
  const std::string& RemoteAddr() const { return remote_addr_; }
  void SetRemoteAddr(std::string addr) { remote_addr_ = std::move(addr); }

  // The value bound to a route wildcard, "" when the route has none of that name.
  std::string PathValue(std::string_view name) const;
  void SetPathValues(PathValues values) { path_values_ = std::move(values); }

  // Ends when the server gives up on the request: a Shutdown whose deadline passed, or Close.
  // (A peer that goes away is seen by the next body read, by the reply's write, or by
  // ClientGone.)
  const CancelToken& Context() const { return context_; }
  void SetContext(CancelToken token) { context_ = std::move(token); }

  // Whether the client has closed its end of the connection while the handler runs, so that
  // no one waits for the reply (Go's server cancels the request's context then). A look that
  // does not block; a handler doing long work polls it. False without a probe (tests).
  bool ClientGone() const { return client_gone_ && client_gone_(); }
  // The server's probe of its connection, or a test's.
  void SetClientGoneProbe(std::function<bool()> probe) { client_gone_ = std::move(probe); }

  // Limits the body to `max` bytes (Go's http.MaxBytesReader): a read past them, or any read
  // when the declared Content-Length is larger, fails with kRequestTooLarge
  // ("http: request body too large"); a body of exactly `max` bytes reads to its end.
  void LimitBody(uint64_t max) { limit_ = max; }
  // The limit LimitBody set, if any.
  std::optional<uint64_t> BodyLimit() const { return limit_; }
  // Reads up to out.size() body bytes: 0 at the end.
  core::Result<size_t> ReadBody(std::span<char> out);
  // The rest of the body. `on_read`, when given, sees the bytes read so far after each read
  // (a longer prefix of the same body each time), so that a handler can work on a large body
  // while the rest of it is still arriving.
  core::Result<std::string> ReadAllBody(
      const std::function<void(std::string_view so_far)>& on_read = nullptr);
  // Whether the body was read to its end (nothing is left on the connection).
  bool BodyDone() const { return body_done_; }
  // Whether a read failed on the limit: the server then closes the connection after replying.
  bool BodyOverflowed() const { return overflowed_; }
  // Whether a read failed for any reason (the limit, the connection, the body's framing, a
  // deadline): the server then closes the connection after the handler's reply.
  bool BodyFailed() const { return failed_; }

 private:
  std::string method_;
  std::string target_;
  Header header_;
  std::unique_ptr<BodySource> body_;
  std::optional<uint64_t> content_length_;
  std::string remote_addr_;
  PathValues path_values_;
  CancelToken context_;
  std::function<bool()> client_gone_;
  std::optional<uint64_t> limit_;
  uint64_t read_ = 0;
  bool body_done_ = false;
  bool overflowed_ = false;
  bool failed_ = false;
};

core::Error RequestTooLargeError();

}  // namespace zelk::http
