// Feeds outside bytes to the server's request reading as a client's stream over a socket pair:
// header blocks through the parser, bodies (lengths, chunks with extensions, trailers) through
// the handler's body reads, several pipelined requests in a row. Nothing may throw or crash,
// the connection's buffer stays within its cap, and no body yields more bytes than were sent.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/http/parser_body.h"
#include "platform/http/request_parse.h"
#include "platform/http/socket_stream.h"

using namespace zelk;

namespace {

namespace bhttp = boost::beast::http;

// A header cap small enough for the fuzzer's inputs to pass it and the buffer cap.
constexpr size_t kMaxHeaderBytes = 0;

void Require(bool ok) {
  if (!ok) std::abort();
}

// Reads a header block as the connection does; false when the stream cannot give one.
bool ReadHeader(http::SocketStream& stream, boost::beast::flat_buffer& buffer,
                http::RequestParser& parser) {
  for (;;) {
    if (buffer.size() > 0) {
      size_t before = buffer.size();
      auto ec = http::Put(parser, buffer);
      if (!ec && parser.is_header_done()) return true;
      if (ec && ec != bhttp::error::need_more) return false;
      if (!ec && buffer.size() != before) continue;
    }
    size_t room = std::min<size_t>(buffer.max_size() - buffer.size(), 65536);
    if (room == 0) return false;
    boost::system::error_code ec;
    size_t got = stream.read_some(buffer.prepare(room), ec);
    buffer.commit(got);
    Require(buffer.size() <= buffer.max_size());
    if (ec) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(ends[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the pair's buffer is full: the rest is not part of this input
    sent += static_cast<size_t>(n);
  }
  ::shutdown(ends[0], SHUT_WR);

  http::SocketStream stream(ends[1]);
  stream.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  boost::beast::flat_buffer buffer(http::BufferCap(kMaxHeaderBytes));
  size_t body_total = 0;
  for (int request = 0; request < 8; ++request) {
    http::RequestParser parser;
    http::ConfigureParser(parser, kMaxHeaderBytes);
    if (!ReadHeader(stream, buffer, parser)) break;
    if (!parser.is_done()) {
      http::ParserBody body(stream, buffer, parser, false);
      char out[97];
      for (;;) {
        auto n = body.ReadSome(out);
        Require(buffer.size() <= buffer.max_size());
        if (!n || *n == 0) break;
        Require(*n <= sizeof out);
        body_total += *n;
        Require(body_total <= sent);
      }
      if (!parser.is_done()) break;
    }
    if (!parser.keep_alive()) break;
  }
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}
