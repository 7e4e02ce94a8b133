// ServeMux: the route table (Go 1.22's http.ServeMux). A request goes to the most specific
// pattern (route_pattern.h) whose path and method match, with the wildcards bound as path
// values. A path that some pattern matches under other methods gets 405 with an Allow header
// listing them ("GET, HEAD" for a GET route) and the text "Method Not Allowed"; a path nothing
// matches gets 404 "404 page not found"; a path that is not in its clean form ("//a",
// "/a/../b") is redirected with 301 to the clean form, and "/dir" to "/dir/" when only the
// latter has a route.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/http/response_writer.h"
#include "platform/http/route_pattern.h"
#include "platform/http/server_request.h"

namespace zelk::http {

// A request handler. Unless its route says it never blocks, it runs on a worker thread and
// may block (read a large body, call other services) without holding up other connections.
using Handler = std::function<void(ResponseWriter&, ServerRequest&)>;

// Whether a request, by its method and target, is answered by a handler that never blocks
// (ServerOptions::non_blocking).
using NonBlockingFilter = std::function<bool(std::string_view method, std::string_view target)>;

// How a route's handler runs.
enum class Blocking {
  // On a worker thread: the handler may wait (read the body, touch files or the disk, call the
  // chain or another service, take a lock others hold long).
  kMay,
  // On the connection's I/O thread, without a hop to a worker: the handler only reads memory
  // and writes a small reply, and waits for nothing. One that blocks stalls every connection
  // of its I/O thread. It runs so only for a request without a body (one with a body is read
  // on a worker, as for kMay).
  kNever,
};

class ServeMux {
 public:
  // Registers a route. A malformed pattern, or one registered twice, is a bug of the caller
  // (checked). Not safe to call while requests are served.
  void Handle(std::string_view pattern, Handler handler, Blocking blocking = Blocking::kMay);

  void Serve(ResponseWriter& w, ServerRequest& r) const;

  // Whether Serve answers this request without blocking: its route is kNever, or no route
  // takes it and the table answers itself (404, 405, a redirect to the clean path).
  bool NeverBlocks(std::string_view method, std::string_view target) const;

  // A Handler that serves through this table, which must outlive it, and the filter of the
  // requests it serves without blocking (for ServerOptions::non_blocking).
  Handler AsHandler() const;
  NonBlockingFilter NonBlockingRequests() const;

 private:
  struct Route {
    RoutePattern pattern;
    Handler handler;
    Blocking blocking = Blocking::kMay;
  };
  // The route Serve gives the request, or null when the table answers itself.
  const Route* Find(std::string_view method, std::string_view path) const;

  std::vector<Route> routes_;  // most specific first
};

// Go's path.Clean with the trailing slash kept, as ServeMux cleans request paths.
std::string CleanPath(std::string_view path);

}  // namespace zelk::http
