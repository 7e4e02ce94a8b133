/*
 * Carries calls whose arguments or answers are raw bytes between the page and the command
 * dispatcher. Serve parses a request into a call and queues it for a turn; StartWrite then passes
 * the request's body to the command as its "data" argument, while StartRead sends the command's
 * binary result back as the response. Each started call holds its turn until its answer is sent
 * or, for bytes, until WebKit frees them. Every path out of a start function must therefore answer
 * the request and give the turn back once.
 */
#include "clients/desktop/src/shell/body_route.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/shell/body_route_call.h"
#include "clients/desktop/src/shell/main_thread.h"
#include "clients/desktop/src/shell/scheme_response.h"
#include "platform/os/heap_reuse.h"

namespace zelk::desktop {
namespace {

std::optional<std::string> Text(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> Header(SoupMessageHeaders* headers, const char* name) {
  return headers != nullptr ? Text(soup_message_headers_get_one(headers, name)) : std::nullopt;
}

// Missing method, path and URI become empty strings, while an absent header or page address stays
// unset, so ReadBodyCall can tell absent from empty.
BodyRequest RequestParts(WebKitURISchemeRequest* request) {
  BodyRequest parts;
  parts.method = Text(webkit_uri_scheme_request_get_http_method(request)).value_or("");
  parts.path = Text(webkit_uri_scheme_request_get_path(request)).value_or("");
  const std::string uri = Text(webkit_uri_scheme_request_get_uri(request)).value_or("");
  const size_t mark = uri.find('?');
  if (mark != std::string::npos) {
    parts.query = uri.substr(mark + 1, uri.find('#', mark) - mark - 1);
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  parts.origin = Header(headers, "Origin");
  parts.referer = Header(headers, "Referer");
  parts.content_type = Header(headers, "Content-Type");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  parts.page_uri = view != nullptr ? Text(webkit_web_view_get_uri(view)) : std::nullopt;
  return parts;
}

void Finish(WebKitURISchemeRequest* request, unsigned status, const std::string& answer) {
  FinishSchemeRequest(request, status, answer, "application/json", {{"Cache-Control", "no-store"}});
}

void FinishBytes(WebKitURISchemeRequest* request, std::vector<uint8_t> bytes,
                 std::function<void()> released) {
  FinishSchemeRequestTaking(request, 200, std::move(bytes), "application/octet-stream",
                            std::move(released), {{"Cache-Control", "no-store"}});
}

// The body, exactly `length` bytes of it; nothing when it is shorter or longer. WebKit hands
// the body of a script's request over whole, in memory (the page's buffer copied into the
// request), so the read never waits.
std::optional<std::vector<uint8_t>> ReadBody(WebKitURISchemeRequest* request, size_t length) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::vector<uint8_t> body(length);
  if (stream == nullptr) {
    // No stream at all counts as an empty body, which is right only for a declared length of 0.
    if (length == 0) return body;
    return std::nullopt;
  }
  gsize got = 0;
  const gboolean read = g_input_stream_read_all(stream, body.data(), length, &got, nullptr, nullptr);
  uint8_t more = 0;
  // Tries for one byte past the declared length: 0 means the stream ended there, 1 that the body
  // is longer, -1 that reading failed. With a length of 4, a body of 3 bytes fails on `got` and
  // one of 5 fails here.
  const gssize beyond = read ? g_input_stream_read(stream, &more, 1, nullptr, nullptr) : -1;
  g_object_unref(stream);
  if (!read || got != length || beyond != 0) return std::nullopt;
  return body;
}

// What gives one of `turns` back, from any thread: through the main loop, never inline, so the
// next call never starts inside the one that ends; nothing once the route is gone.
std::function<void()> GiveBackLater(const std::shared_ptr<BodyTurns>& turns) {
  return [weak = std::weak_ptr<BodyTurns>(turns)] {
    PostToMain([weak] {
      if (auto held = weak.lock()) held->GiveBack();
    });
  };
}

}  // namespace

// StartWrite and StartRead report the size of each body they move to heap_after_bulk_, which is
// given the call that returns free heap and a period of three seconds.
BodyRoute::BodyRoute(Dispatcher& dispatcher)
    : dispatcher_(dispatcher),
      heap_after_bulk_([] { (void)os::ReturnFreeHeap(); }, std::chrono::seconds(3)) {}

void BodyRoute::Serve(WebKitURISchemeRequest* request) {
  auto call = ReadBodyCall(RequestParts(request));
  if (!call) {
    Finish(request, call.error().status, ErrorAnswer(call.error().text));
    return;
  }
  // The choice of turns must match the start function: StartRead gives back to read_turns_ and
  // StartWrite to write_turns_.
  if (call->answers_bytes) {
    Queue(read_turns_, request, std::move(*call), &BodyRoute::StartRead);
  } else {
    Queue(write_turns_, request, std::move(*call), &BodyRoute::StartWrite);
  }
}

void BodyRoute::Queue(const std::shared_ptr<BodyTurns>& turns, WebKitURISchemeRequest* request,
                      BodyCall call, void (BodyRoute::*start)(const HeldRequest&, BodyCall)) {
  // The added reference keeps the request alive while it waits and until its answer is sent; the
  // last copy of `held` drops it.
  HeldRequest held(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), g_object_unref);
  // The call sits behind a shared pointer so that copying the callback does not copy the call. Its
  // contents are moved out on start, so the callback may run only once.
  auto waiting = std::make_shared<BodyCall>(std::move(call));
  if (!turns->Ask([this, held, waiting, start] { (this->*start)(held, std::move(*waiting)); })) {
    Finish(request, 503, ErrorAnswer("the body route is busy"));
  }
}

void BodyRoute::StartWrite(const HeldRequest& request, BodyCall call) {
  auto release = GiveBackLater(write_turns_);
  std::optional<std::vector<uint8_t>> body = ReadBody(request.get(), call.length);
  if (!body) {
    Finish(request.get(), 400, ErrorAnswer("the body is not of its declared length"));
    release();
    return;
  }
  // The size is noted before the next line moves the bytes into the arguments.
  heap_after_bulk_.Note(body->size());
  call.args["data"] = nlohmann::json::binary(std::move(*body));
  auto finish = [request, release](unsigned status, const std::string& answer) {
    Finish(request.get(), status, answer);
    release();
  };
  const bool taken = dispatcher_.Dispatch(
      call.cmd, std::move(call.args),
      [finish](core::Result<nlohmann::ordered_json> result) {
        // A command that fails still answers 200, with the error in the JSON; other statuses are
        // for requests that never reached a command.
        finish(200, result ? OkAnswer(std::move(*result)) : ErrorAnswer(result.error()));
      });
  // Dispatch refused the command, so the turn taken for it is given back here through `finish`.
  if (!taken) finish(404, ErrorAnswer(Dispatcher::NotFoundText(call.cmd)));
}

void BodyRoute::StartRead(const HeldRequest& request, BodyCall call) {
  MarkBytesAnswer(call.args);
  // The turn is held until WebKit frees the answer's bytes (or the error answer is sent).
  auto release = GiveBackLater(read_turns_);
  auto finish = [this, request, release, most = call.length](
                    core::Result<nlohmann::ordered_json> result) {
    if (!result) {
      Finish(request.get(), 200, ErrorAnswer(result.error()));
      release();
    } else if (!result->is_binary() || result->get_binary().size() > most) {
      Finish(request.get(), 500, ErrorAnswer("the command answered no bytes of the asked length"));
      release();
    } else {
      std::vector<uint8_t> bytes = std::move(result->get_binary());
      heap_after_bulk_.Note(bytes.size());
      // `release` is handed over, not called: the bytes stay in memory until WebKit is done with
      // them, and the turn lasts as long.
      FinishBytes(request.get(), std::move(bytes), release);
    }
  };
  const std::string cmd = call.cmd;
  // `finish` takes a command's result, so a refused command is answered, and its turn given back,
  // separately.
  if (!dispatcher_.Dispatch(cmd, std::move(call.args), finish)) {
    Finish(request.get(), 404, ErrorAnswer(Dispatcher::NotFoundText(cmd)));
    release();
  }
}

}  // namespace zelk::desktop
