// Reading a request with Beast's parser under the server's limits. Beast throws for a field of
// 64 KiB or more (it stores field sizes in 16 bits), and it needs a chunk line or a trailer block
// whole in its buffer, so an endless one grows the buffer without end. Put never throws, and a
// connection's buffer holds at most BufferCap bytes: a header block over its cap, a chunk line
// (size and extensions) or a trailer block that does not fit all end as errors.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Go's slack over MaxHeaderBytes: its reader accepts this much more before refusing.
inline constexpr size_t kHeaderSlack = 4096;

// The header block limit for `max_header_bytes` (the slack included).
size_t HeaderLimit(size_t max_header_bytes);
// The most bytes a connection buffers ahead of its parser: the header block limit and room
// for the start of a pipelined request.
size_t BufferCap(size_t max_header_bytes);

// A fresh parser for one request: the header block limit, no body limit (handlers set theirs).
void ConfigureParser(RequestParser& parser, size_t max_header_bytes);

// One step of the parser over what `buffer` holds; consumes the bytes it used. need_more when
// the buffer must grow first, need_buffer when the body buffer is full. An exception from the
// parser becomes header_limit (a field too large) or bad_alloc.
boost::beast::error_code Put(RequestParser& parser, boost::beast::flat_buffer& buffer);

// The text a handler sees for a body that failed to parse.
std::string BodyErrorText(const boost::beast::error_code& ec);

// Whether the unparsed bytes of a chunked body (what the parser left in the connection's
// buffer) hold a whole last-chunk line ("0", extensions, CRLF), so that what follows, still
// without its end, is the trailer block.
bool FinalChunkLineComplete(std::string_view pending);

}  // namespace zelk::http
