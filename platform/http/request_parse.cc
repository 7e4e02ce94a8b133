#include "platform/http/request_parse.h"

#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace zelk::http {

namespace bhttp = boost::beast::http;

size_t HeaderLimit(size_t max_header_bytes) { return max_header_bytes + kHeaderSlack; }

size_t BufferCap(size_t max_header_bytes) { return HeaderLimit(max_header_bytes) + kHeaderSlack; }

void ConfigureParser(RequestParser& parser, size_t max_header_bytes) {
  size_t limit = HeaderLimit(max_header_bytes);
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(limit, std::numeric_limits<std::uint32_t>::max())));
  // Beast 1.74 compares a Content-Length against an absent limit as if it were exceeded, so
  // "none" is written as the largest value.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

boost::beast::error_code Put(RequestParser& parser, boost::beast::flat_buffer& buffer) {
  boost::beast::error_code ec;
  size_t used = 0;
  try {
    used = parser.put(buffer.data(), ec);
  } catch (const std::length_error&) {
    return bhttp::error::header_limit;
  } catch (const std::exception&) {
    return bhttp::error::bad_alloc;
  }
  buffer.consume(used);
  return ec;
}

std::string BodyErrorText(const boost::beast::error_code& ec) {
  // The buffer is full only of a chunk line or a trailer block still without its end.
  if (ec == bhttp::error::buffer_overflow || ec == bhttp::error::header_limit) {
    return "header line too long";
  }
  if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) {
    return "malformed chunked encoding";
  }
  return ec.message();
}

bool FinalChunkLineComplete(std::string_view pending) {
  // The CRLF that ends the previous chunk's data stays with the next chunk line.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const size_t digits = pending.find_first_not_of('0');
  if (digits == 0 || digits == std::string_view::npos) return false;
  const char after = pending[digits];
  if (after != ';' && after != '\r' && after != ' ' && after != '\t') return false;
  return pending.find("\r\n", digits) != std::string_view::npos;
}

}  // namespace zelk::http
