#include "platform/http/parser_body.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>

#include "platform/http/errors.h"

namespace zelk::http {
namespace {

namespace bhttp = boost::beast::http;

// The framing past its allowance that a chunked body may carry (Go's limit).
constexpr uint64_t kMaxChunkExcess = 16 << 10;
// A read of a declared-length body that finds nothing waiting sleeps until this much of the
// body has arrived (or all of it, when less is left): one wake-up per MiB of a large body
// instead of one per segment, with the reader's buffer room allowing.
constexpr size_t kBodyWakeBytes = size_t{1} << 20;

// The error of a failed socket read in a body.
core::Error BodyReadError(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::timed_out) {
    return core::Error::OfKind(kReadDeadline, "i/o timeout");
  }
  if (ec == boost::asio::error::eof) return core::Error::OfKind(kTransport, "unexpected EOF");
  return core::Error::OfKind(kTransport, ec.message());
}

}  // namespace

ParserBody::ParserBody(SocketStream& stream, boost::beast::flat_buffer& buffer,
                       RequestParser& parser, bool expect_continue)
    : stream_(stream), buffer_(buffer), parser_(parser), expect_continue_(expect_continue) {
  if (!parser_.chunked() && parser_.content_length()) left_ = *parser_.content_length();
  if (parser_.chunked()) {
    on_chunk_ = [this](uint64_t size, boost::beast::string_view, boost::beast::error_code&) {
      allowance_ += 16 + 2 * size;
    };
    parser_.on_chunk_header(on_chunk_);
  }
}

core::Result<size_t> ParserBody::ReadSome(std::span<char> out) {
  if (left_ ? *left_ == 0 : parser_.is_done()) return 0;
  if (expect_continue_) {
    // The client waits for leave to send its body: it is given on the first read only, so a
    // handler that refuses without reading spares the transfer.
    expect_continue_ = false;
    if (!stream_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n", "")) {
      return core::Fail(core::Error::OfKind(kTransport, "write: broken pipe"));
    }
  }
  return left_ ? ReadCounted(out) : ReadParsed(out);
}

core::Result<size_t> ParserBody::ReadCounted(std::span<char> out) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), *left_));
  if (want == 0) return 0;
  size_t n = 0;
  if (buffer_.size() > 0) {
    n = std::min(want, buffer_.size());
    std::memcpy(out.data(), buffer_.data().data(), n);
    buffer_.consume(n);
  } else {
    boost::system::error_code ec;
    n = stream_.ReadWaking(out.data(), want, std::min(want, kBodyWakeBytes), ec);
    if (ec) return core::Fail(BodyReadError(ec));
  }
  *left_ -= n;
  consumed_ += n;
  return n;
}

core::Result<size_t> ParserBody::ReadParsed(std::span<char> out) {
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
    const size_t used = before - buffer_.size();
    consumed_ += used;
    // Chunk lines and extensions beyond what the chunks' data allows end the body (the last
    // step, the trailer block, has a cap of its own: the buffer).
    if (!parser_.is_done()) excess_ += used - n;
    excess_ = excess_ > allowance_ ? excess_ - allowance_ : 0;
    allowance_ = 0;
    if (excess_ > kMaxChunkExcess) {
      return core::Fail(core::Error::OfKind(kBadChunking, "chunked encoding contains too much non-data"));
    }
    if (ec == bhttp::error::header_limit) {
      // Only a trailer field too large for the parser gets here.
      return core::Fail(core::Error::OfKind(kTrailersTooLarge, BodyErrorText(ec)));
    }
    if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) {
      return core::Fail(core::Error::OfKind(kBadChunking, BodyErrorText(ec)));
    }
    if (ec && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
      return core::Fail(core::Error::OfKind(kTransport, BodyErrorText(ec)));
    }
    if (n > 0 || parser_.is_done()) return n;
    // Parsed a chunk line or the like: go on; a step that used nothing needs more bytes.
    if (ec != bhttp::error::need_more && buffer_.size() != before) continue;

    size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 65536);
    if (room == 0) {
      // The buffer is full of a chunk line, or of the trailer block after the last one.
      const std::string_view pending(static_cast<const char*>(buffer_.data().data()),
                                     buffer_.size());
      return core::Fail(core::Error::OfKind(
          FinalChunkLineComplete(pending) ? kTrailersTooLarge : kBadChunking,
          BodyErrorText(bhttp::error::buffer_overflow)));
    }
    boost::system::error_code read_ec;
    size_t got = stream_.read_some(buffer_.prepare(room), read_ec);
    buffer_.commit(got);
    if (read_ec) return core::Fail(BodyReadError(read_ec));
  }
}

}  // namespace zelk::http
