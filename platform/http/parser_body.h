// The body of the request in flight, read from the connection as the handler asks for it:
// blocking reads on the handler's worker thread. A chunked body goes through the request's
// parser and the connection's capped buffer; a body of a declared length is counted here and
// read from the socket straight into the caller's buffer (after what the header's read left in
// the connection's buffer), since the parser would only copy it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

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

  // Errors: kReadDeadline "i/o timeout"; kTransport "unexpected EOF" or the socket's error;
  // kBadChunking "header line too long" (a chunk line over the buffer cap), "malformed chunked
  // encoding", "chunked encoding contains too much non-data"; kTrailersTooLarge "header line
  // too long" (a trailer block over the buffer cap).
  core::Result<size_t> ReadSome(std::span<char> out) override;

  // The bytes of the body taken from the connection so far, framing included.
  uint64_t Consumed() const { return consumed_; }

 private:
  core::Result<size_t> ReadCounted(std::span<char> out);
  core::Result<size_t> ReadParsed(std::span<char> out);

  SocketStream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expect_continue_;
  // The bytes of a declared-length body still to come; nullopt for a chunked body.
  std::optional<uint64_t> left_;
  uint64_t consumed_ = 0;
  // A chunked body's framing beyond what its data allows (Go's rule: each chunk may carry 16
  // bytes and twice its size of chunk line and extensions), and the allowance of the chunk
  // lines parsed in the current step.
  uint64_t excess_ = 0;
  uint64_t allowance_ = 0;
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> on_chunk_;
};

}  // namespace zelk::http
