// ResponseWriter: what a handler writes its reply to (Go's http.ResponseWriter with the read
// deadline of http.ResponseController). The server's writer holds the reply until the handler
// returns and then sends it whole with its Content-Length (a file body straight from the file);
// wrappers (a status capture, say) implement the same interface and pass calls through.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/error.h"
#include "platform/http/header.h"

namespace zelk::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The reply's header fields; changes after the first WriteHeader or Write have no effect.
  virtual Header& header() = 0;
  // Sets the status code; only the first call counts. Without a call, the first Write
  // implies 200.
  virtual void WriteHeader(int status) = 0;
  // Appends to the body. Fails only when the connection is already gone.
  virtual core::Status Write(std::string_view bytes) = 0;
  // Body reads of this request after this call fail with kReadDeadline once `deadline` has
  // passed (Go's ResponseController.SetReadDeadline). Fails where there is no connection.
  virtual core::Status SetReadDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  // Ends the body with `length` bytes of the open file `fd` from `offset` (after what Write gave
  // before; a Write after it fails). Without a status written, implies 200. The server's writer
  // keeps a duplicate of the descriptor and sends the bytes from the file to the socket in
  // bounded pieces after the handler returns, holding none of them in memory: the caller may
  // close its file at once, but the file must not shrink meanwhile (the connection then
  // closes short). This default reads the file in pieces and passes them to Write; it fails
  // with the read's error ("read: ..." or "read: unexpected end of file").
  virtual core::Status SendFile(int fd, uint64_t offset, uint64_t length);
  // Keeps `held` until the reply has been sent to the end or its connection has closed: what a
  // handler holds for as long as its reply is under way (a turn to send, say). This default lets
  // it go at once: a writer that sends nothing after the handler returns is done by then.
  virtual void HoldUntilSent(std::shared_ptr<void> held);
};

// Go's http.Error: a plain-text reply of `text` and a line feed, with Content-Type
// "text/plain; charset=utf-8" and X-Content-Type-Options "nosniff".
void WriteError(ResponseWriter& w, std::string_view text, int status);
// Go's http.NotFound: 404 "404 page not found".
void NotFound(ResponseWriter& w);

}  // namespace zelk::http
