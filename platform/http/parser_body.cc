#include "platform/http/parser_body.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/errors.h"

namespace zelk::http {

namespace bhttp = boost::beast::http;

core::Result<size_t> ParserBody::ReadSome(std::span<char> out) {
  if (parser_.is_done()) return 0;
  if (expect_continue_) {
    // The client waits for leave to send its body: it is given on the first read only, so a
    // handler that refuses without reading spares the transfer.
    expect_continue_ = false;
    if (!stream_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n", "")) {
      return core::Fail(core::Error::OfKind(kTransport, "write: broken pipe"));
    }
  }
  for (;;) {
    auto& body = parser_.get().body();
    body.data = out.data();
    body.size = out.size();
    boost::beast::error_code ec = bhttp::error::need_more;
    const size_t before = buffer_.size();
    if (before > 0) ec = Put(parser_, buffer_);
    size_t n = out.size() - body.size;
    body.data = nullptr;
    body.size = 0;
    if (ec && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
      return core::Fail(core::Error::OfKind(kTransport, BodyErrorText(ec)));
    }
    if (n > 0 || parser_.is_done()) return n;
    // Parsed a chunk line or the like: go on; a step that used nothing needs more bytes.
    if (ec != bhttp::error::need_more && buffer_.size() != before) continue;

    size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 65536);
    if (room == 0) {
      return core::Fail(core::Error::OfKind(kTransport, BodyErrorText(bhttp::error::buffer_overflow)));
    }
    boost::system::error_code read_ec;
    size_t got = stream_.read_some(buffer_.prepare(room), read_ec);
    buffer_.commit(got);
    if (read_ec == boost::asio::error::timed_out) {
      return core::Fail(core::Error::OfKind(kReadDeadline, "i/o timeout"));
    }
    if (read_ec == boost::asio::error::eof) {
      return core::Fail(core::Error::OfKind(kTransport, "unexpected EOF"));
    }
    if (read_ec) return core::Fail(core::Error::OfKind(kTransport, read_ec.message()));
  }
}

}  // namespace zelk::http
