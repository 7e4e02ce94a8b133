// The page's body route over the embedded interface's URI scheme (body_route_call.h gives the
// request's form and what is refused).
#pragma once

#include <cstddef>
#include <memory>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/shell/body_turns.h"
#include "clients/desktop/src/shell/body_route_call.h"
#include "clients/desktop/src/shell/heap_after_bulk.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zelk::desktop {

// Answers the scheme's requests whose path begins with kBodyRoutePrefix: reads the call
// (ReadBodyCall); for a POST reads at most the declared length of body and one byte more, and
// hands the command its arguments with the bytes as "data" through the dispatcher, as the
// channel hands it a call; for a GET hands it its arguments marked for a bytes answer and
// answers those bytes. The command's answer, or the route's refusal, finishes the request.
// Every request is answered exactly once, whatever it holds. At most kMaxInFlight bodies are
// held at once, and at most kMaxInFlight reads are under way or their answers not yet read by
// WebKit; a call beyond them waits for its turn (BodyTurns), at most kMaxWaiting writes and as
// many reads, none of their bytes read by the route yet (one beyond answers 503). So what the
// route holds stays under 2 x kMaxInFlight x kMaxBodyBytes however the page behaves; the bodies
// of the writes still waiting stay in WebKit's request meanwhile (in this process, at most
// kMaxWaiting x kMaxBodyBytes more; a segment's six shards posted side by side leave two pieces
// of 768 KiB waiting).
//
// Main thread only. `dispatcher` must outlive this; this must outlive the web context.
class BodyRoute {
 public:
  static constexpr size_t kMaxInFlight = 4;
  static constexpr size_t kMaxWaiting = 16;

  explicit BodyRoute(Dispatcher& dispatcher);

  void Serve(WebKitURISchemeRequest* request);

 private:
  using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;

  // Starts the call when one of `turns` is free, else keeps it waiting for one; refuses it as
  // busy when as many wait already.
  void Queue(const std::shared_ptr<BodyTurns>& turns, WebKitURISchemeRequest* request,
             BodyCall call, void (BodyRoute::*start)(const HeldRequest&, BodyCall));
  // Each runs a call that holds one of its turns: a write until its command has answered, a
  // read until WebKit frees its answer.
  void StartWrite(const HeldRequest& request, BodyCall call);
  void StartRead(const HeldRequest& request, BodyCall call);

  Dispatcher& dispatcher_;
  // Given back through the main loop (a read's from wherever WebKit frees its answer).
  std::shared_ptr<BodyTurns> write_turns_ = std::make_shared<BodyTurns>(kMaxInFlight, kMaxWaiting);
  std::shared_ptr<BodyTurns> read_turns_ = std::make_shared<BodyTurns>(kMaxInFlight, kMaxWaiting);
  // What the bodies left in the heap goes back once they stop, as after the channel's.
  HeapAfterBulk heap_after_bulk_;
};

}  // namespace zelk::desktop
