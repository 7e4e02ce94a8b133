// The body of the request in flight, read from the connection as the handler asks for it:
// blocking reads on the handler's worker thread. A chunked body goes through the request's
// parser and the connection's capped buffer; a body of a declared length is counted here and
// read from the socket straight into the caller's buffer (after what the header's read left in
// the connection's buffer), since the parser would only copy it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/http/request_parse.h"
#include "platform/http/server_request.h"
#include "platform/http/socket_stream.h"

namespace zelk::http {

class ParserBody final : public BodySource {
 public:
  // `parser` has read the header.
  ParserBody(SocketStream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
             bool expect_continue);

  // True while the client still waits for "100 Continue" and so has sent no body yet.
  bool AwaitingContinue() const { return expect_continue_; }

  // Errors: kReadDeadline "i/o timeout"; kTransport "unexpected EOF", "header line too long"
  // (a chunk line or trailer block over the buffer cap), "malformed chunked encoding", or the
  // socket's error.
  core::Result<size_t> ReadSome(std::span<char> out) override;

 private:
  core::Result<size_t> ReadCounted(std::span<char> out);
  core::Result<size_t> ReadParsed(std::span<char> out);

  SocketStream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expect_continue_;
  // The bytes of a declared-length body still to come; nullopt for a chunked body.
  std::optional<uint64_t> left_;
};

}  // namespace zelk::http
