/*
 * Looks up prepared shard grids and shard bytes in the gateway state, and answers a miss with a
 * 404 and a JSON error.
 */
#include "testing/fakenet/repair_routes.h"

#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

FakeReply AnswerShardGrid(const GatewayState& state, const std::string& intent) {
  auto it = state.shard_grids.find(intent);
  if (it == state.shard_grids.end()) return JsonReply(404, {{"error", "intent not found"}});
  return JsonReply(200, it->second);
}

FakeReply AnswerRelayShard(const GatewayState& state, const std::string& hash) {
  // Folded to match the keys, so a hash asked for in upper case finds the same shard.
  auto it = state.relay_shards.find(LowerAscii(hash));
  if (it == state.relay_shards.end()) return JsonReply(404, {{"error", "shard not found"}});
  return FakeReply{200, "application/octet-stream", it->second};
}

}  // namespace zelk::fakenet
