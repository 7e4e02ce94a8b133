/*
 * Dispatches a request to the first matching route in a list that Handle keeps sorted from most to
 * least specific. Serve first redirects a path that is not in its clean form, then looks for a
 * route by path and method, and falls back to a redirect with a slash, a 404 or a 405. Find walks
 * the same list without running a handler, so NeverBlocks can tell beforehand how the chosen route
 * was registered.
 */
#include "platform/http/serve_mux.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/core/check.h"

namespace zelk::http {

namespace {

// Go's http.Redirect with 301 Moved Permanently.
void Redirect(ResponseWriter& w, const ServerRequest& r, const std::string& location) {
  w.header().Set("Location", location);
  if (r.Method() == "GET" || r.Method() == "HEAD") {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(301);
  if (r.Method() == "GET") {
    // The body Go writes; a failed write has nobody left to tell.
    (void)w.Write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above
      // "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) out.append("/").append(seg);
  if (out.empty()) return "/";
  // The final slash is kept because it can select another route: "/a//b/../" becomes "/a/", while
  // "/a/b/.." becomes "/a".
  if (path.ends_with("/")) out.push_back('/');
  return out;
}

void ServeMux::Handle(std::string_view pattern, Handler handler, Blocking blocking) {
  auto parsed = RoutePattern::Parse(pattern);
  // A malformed or repeated pattern fails a check rather than being reported to the caller.
  ZELK_CHECK(parsed.has_value());
  for (const Route& r : routes_) ZELK_CHECK(r.pattern.Text() != pattern);
  Route route{std::move(*parsed), std::move(handler), blocking};
  // The new route goes before the first one it is more specific than, so the list stays sorted and
  // equally specific routes keep their order of registration. Serve and Find depend on this, since
  // both stop at the first match.
  auto at = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) {
    return route.pattern.MoreSpecificThan(r.pattern);
  });
  routes_.insert(at, std::move(route));
}

void ServeMux::Serve(ResponseWriter& w, ServerRequest& r) const {
  std::string_view path = r.Path();
  if (r.Method() != "CONNECT") {
    std::string clean = CleanPath(path);
    if (clean != path) {
      std::string location = clean;
      if (!r.RawQuery().empty()) location.append("?").append(r.RawQuery());
      Redirect(w, r, location);
      return;
    }
  }
  std::set<std::string> allowed;
  for (const Route& route : routes_) {
    auto values = route.pattern.MatchPath(path);
    if (!values) continue;
    if (route.pattern.AllowsMethod(r.Method())) {
      r.SetPathValues(std::move(*values));
      route.handler(w, r);
      return;
    }
    // The path matched but the method did not. A pattern without a method accepts each one, so the
    // names gathered here are not empty, and an empty set afterwards means that no route matched
    // the path.
    allowed.insert(route.pattern.Method());
    if (route.pattern.Method() == "GET") allowed.insert("HEAD");
  }
  if (allowed.empty()) {
    // "/dir" where only "/dir/" has a route: Go redirects to the path with the slash.
    std::string with_slash = std::string(path) + "/";
    // The method counts here too: with only "GET /dir/" registered, a GET of "/dir" is redirected
    // but a POST gets the 404.
    bool below = !path.ends_with("/") &&
                 std::any_of(routes_.begin(), routes_.end(), [&](const Route& route) {
                   return route.pattern.AllowsMethod(r.Method()) &&
                          route.pattern.MatchPath(with_slash).has_value();
                 });
    if (below) {
      if (!r.RawQuery().empty()) with_slash.append("?").append(r.RawQuery());
      Redirect(w, r, with_slash);
      return;
    }
    NotFound(w);
    return;
  }
  std::string allow;
  // The set is sorted and free of duplicates, so routes for POST and GET on one path give "GET,
  // HEAD, POST".
  for (const std::string& m : allowed) {
    if (!allow.empty()) allow.append(", ");
    allow.append(m);
  }
  w.header().Set("Allow", allow);
  WriteError(w, "Method Not Allowed", 405);
}

const ServeMux::Route* ServeMux::Find(std::string_view method, std::string_view path) const {
  for (const Route& route : routes_) {
    if (route.pattern.AllowsMethod(method) && route.pattern.MatchPath(path)) return &route;
  }
  return nullptr;
}

bool ServeMux::NeverBlocks(std::string_view method, std::string_view target) const {
  // A path that is not clean is redirected whatever its route: that too never blocks, but the
  // route's own answer is assumed here, which at worst runs a redirect on a worker.
  const Route* route = Find(method, target.substr(0, target.find('?')));
  // With no route Serve answers by itself with a redirect or an error and runs no handler, so this
  // counts as not blocking.
  return route == nullptr || route->blocking == Blocking::kNever;
}

Handler ServeMux::AsHandler() const {
  // The function holds a plain pointer to this mux, so the mux must outlive it and stay at the
  // same address; the filter below has the same need.
  return [this](ResponseWriter& w, ServerRequest& r) { Serve(w, r); };
}

NonBlockingFilter ServeMux::NonBlockingRequests() const {
  return [this](std::string_view method, std::string_view target) {
    return NeverBlocks(method, target);
  };
}

}  // namespace zelk::http
