/*
 * Gives the interface its default file sending and holding, and builds plain-text error replies
 * through the same virtual calls, so they work with each writer.
 */
#include "platform/http/response_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/http/errors.h"

namespace zelk::http {

void WriteError(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  // A length set for the intended body would not fit the error text. The header edits must come
  // before WriteHeader, after which they have no effect.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  // A failed write of an error reply has nobody left to tell.
  (void)w.Write(body);
}

void ResponseWriter::HoldUntilSent(std::shared_ptr<void> held) { held.reset(); }

core::Status ResponseWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  WriteHeader(200);
  std::string piece(static_cast<size_t>(std::min<uint64_t>(length, 1 << 16)), '\0');
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(offset));
    // An interrupted read has moved nothing, so the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail("read: " + ErrnoText(errno));
    if (n == 0) return core::Fail("read: unexpected end of file");
    auto size = static_cast<size_t>(n);
    if (auto st = Write(std::string_view(piece.data(), size)); !st) return st;
    // A short read is normal: only the bytes received are counted, and the next pass asks for the
    // rest.
    offset += size;
    length -= size;
  }
  return {};
}

void NotFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

}  // namespace zelk::http
