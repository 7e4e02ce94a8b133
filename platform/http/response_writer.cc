#include "platform/http/response_writer.h"

#include <string>

namespace zelk::http {

void WriteError(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  // A failed write of an error reply has nobody left to tell.
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

}  // namespace zelk::http
