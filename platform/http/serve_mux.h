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

// A request handler. It runs on the connection's own thread and may block (read a large
// body, call other services) without holding up other connections.
using Handler = std::function<void(ResponseWriter&, ServerRequest&)>;

class ServeMux {
 public:
  // Registers a route. A malformed pattern, or one registered twice, is a bug of the caller
  // (checked). Not safe to call while requests are served.
  void Handle(std::string_view pattern, Handler handler);

  void Serve(ResponseWriter& w, ServerRequest& r) const;

  // A Handler that serves through this table, which must outlive it.
  Handler AsHandler() const;

 private:
  struct Route {
    RoutePattern pattern;
    Handler handler;
  };
  std::vector<Route> routes_;  // most specific first
};

// Go's path.Clean with the trailing slash kept, as ServeMux cleans request paths.
std::string CleanPath(std::string_view path);

}  // namespace zelk::http
