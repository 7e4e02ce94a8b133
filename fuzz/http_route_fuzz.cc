// Feeds outside request targets to the route table: the first line of the input is a route
// pattern, the rest a request target. Nothing may crash; a parsed pattern parses again from its
// text to the same matches; a path's clean form is clean; the table answers with one of the
// router's own statuses or the route's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/query.h"
#include "platform/http/response_recorder.h"
#include "platform/http/route_pattern.h"
#include "platform/http/serve_mux.h"

using namespace zelk;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view pattern_text = input.substr(0, nl);
  std::string target(nl == std::string_view::npos ? "/" : input.substr(nl + 1));
  if (!target.starts_with("/")) target.insert(0, "/");
  std::string_view path = std::string_view(target).substr(0, target.find('?'));

  std::string clean = http::CleanPath(path);
  Require(clean.starts_with("/"));
  Require(http::CleanPath(clean) == clean);
  (void)http::QueryFirst(target, "intent");

  auto pattern = http::RoutePattern::Parse(pattern_text);
  if (!pattern) return 0;
  auto again = http::RoutePattern::Parse(pattern->Text());
  Require(again.has_value());
  auto match = pattern->MatchPath(path);
  Require(match == again->MatchPath(path));
  if (match) {
    for (const auto& [name, value] : *match) Require(!name.empty());
  }

  http::ServeMux mux;
  mux.Handle(pattern_text, [](http::ResponseWriter& w, http::ServerRequest&) {
    w.WriteHeader(299);
  });
  for (const char* method : {"GET", "HEAD", "POST"}) {
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest(method, target);
    mux.Serve(w, r);
    int s = w.Status();
    Require(s == 299 || s == 301 || s == 404 || s == 405);
    Require((s == 299) == (clean == path && match.has_value() && pattern->AllowsMethod(method)));
  }
  return 0;
}
