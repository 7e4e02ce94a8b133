// The body of the request in flight, read from the connection as the handler asks for it:
// blocking reads on the handler's worker thread, through the request's parser and the
// connection's capped buffer.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <span>

#include "platform/http/request_parse.h"
#include "platform/http/server_request.h"
#include "platform/http/socket_stream.h"

namespace zelk::http {

class ParserBody final : public BodySource {
 public:
  ParserBody(SocketStream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
             bool expect_continue)
      : stream_(stream), buffer_(buffer), parser_(parser), expect_continue_(expect_continue) {}

  // True while the client still waits for "100 Continue" and so has sent no body yet.
  bool AwaitingContinue() const { return expect_continue_; }

  // Errors: kReadDeadline "i/o timeout"; kTransport "unexpected EOF", "header line too long"
  // (a chunk line or trailer block over the buffer cap), "malformed chunked encoding", or the
  // socket's error.
  core::Result<size_t> ReadSome(std::span<char> out) override;

 private:
  SocketStream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expect_continue_;
};

}  // namespace zelk::http
