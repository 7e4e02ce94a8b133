// The fake gateway's routes of the repair path:
//   GET /intents/{id}/shards?segment_index=N   GatewayState::shard_grids[id], the whole grid
//                                              (the caller drops other segments); 404 when absent
//   GET /shards/{hash}?intent=ID               the relayed shard's raw bytes from
//                                              GatewayState::relay_shards (keyed by lower-case
//                                              hash), 404 when absent
#pragma once

#include <string>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/gateway_state.h"

namespace zelk::fakenet {

FakeReply AnswerShardGrid(const GatewayState& state, const std::string& intent);
FakeReply AnswerRelayShard(const GatewayState& state, const std::string& hash);

}  // namespace zelk::fakenet
