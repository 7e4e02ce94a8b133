// The HTTP client seam: one call that sends a request and reads the whole reply. Callers take a
// Client by reference so that tests can hand them a fake; CurlClient (curl_client.h) is the
// real one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/http/header.h"

namespace zelk::http {

struct Response;

// Takes a reply's body piece by piece instead of the reply holding it, so a body of any size
// passes through bounded memory. The client's own body limits do not apply to it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, for the reply that ends the exchange (after any redirects followed), before
  // its first body byte (or at its end when the body is empty), with its status, header and
  // URL; its body is empty. An error stops the
  // transfer and is the request's error, unchanged.
  virtual core::Status Begin(const Response& head) = 0;
  // Each piece of the body, in order. An error stops the transfer and is the request's error,
  // unchanged.
  virtual core::Status Write(std::string_view piece) = 0;
};

// An outgoing request. A body is sent when it is not empty, or whenever the method is neither
// GET nor HEAD (as an empty body with Content-Length 0). A large body made of a few texts held
// elsewhere can be given as `body_parts` instead, so it is never copied into one.
struct Request {
  std::string method = "GET";
  std::string url{};
  Header header{};
  std::string body{};
  // This request's own limit on the reply's body, when not zero and not above the client's
  // own: the transfer stops as soon as the body passes it, so no more than the limit is ever
  // held. With `cut_body_at_limit` the reply keeps the first max_body_bytes bytes (Go's
  // io.LimitReader over the body); otherwise the call fails with kResponseTooLarge.
  size_t max_body_bytes = 0;
  bool cut_body_at_limit = false;
  // When set, the reply's body goes to the sink (which must outlive the call), not to `body`.
  BodySink* sink = nullptr;
  // When not empty, the body sent is these texts one after another (each must outlive the
  // call), and `body` must be empty.
  std::vector<std::string_view> body_parts{};
  // When set, the body sent is `body_size` bytes made as the transfer asks for them (a body
  // held in another form, never whole as the text sent): each call writes the body's bytes
  // from `offset` on into the start of `into` and answers how many, at least one while the
  // body has more. `body` and `body_parts` must be empty.
  std::function<size_t(uint64_t offset, std::span<char> into)> body_source{};
  uint64_t body_size = 0;
};

// A reply, read to its end. `body` is empty for HEAD and for a request with a sink.
struct Response {
  int status = 0;
  Header header{};
  std::string body{};
  // The URL this reply came from: the request's, or the last redirect's target.
  std::string url{};
  // For a redirect reply that was not followed: the absolute URL its Location names (resolved
  // against `url`); empty otherwise.
  std::string redirect_url{};
};

class Client {
 public:
  virtual ~Client() = default;

  // Sends `request` and reads the reply, following redirects as the implementation's options
  // say. Any status code is a success here: callers judge the status themselves. A failure to
  // connect, send or read, the end of `cancel` and the client's own time-out are errors whose
  // text is "<Method> \"<url>\": <cause>" (Go's url.Error form; see errors.h for the causes
  // and their identities). Safe to call from several threads at once.
  virtual core::Result<Response> Do(const Request& request, const CancelToken& cancel) = 0;
};

}  // namespace zelk::http
