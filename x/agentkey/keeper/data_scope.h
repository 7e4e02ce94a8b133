// The data-scope rules of delegated messages: which intents a message publishes or withdraws
// read keys for, and what a key limited to collections may sign.
//
//   MsgPutKeyEnvelope   publishes a read key for its intent_id
//   MsgRevokeShare      withdraws the read keys of the intents its share_id names
//   MsgAppendRecord     exact intent: "intent_" + hex(intent_id)
//   MsgCreateIntent, MsgCreateCollection, MsgRemoveRecord, MsgRenewDeal, MsgTerminateDeal,
//   MsgTransferIntent   closed to keys with a data scope
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

enum class ScopeClass { kNotConcerned, kExactIntent, kClosed };

struct ScopeTarget {
  ScopeClass cls = ScopeClass::kNotConcerned;
  std::string target;  // for kExactIntent
};

ScopeTarget dataScopeTarget(const proto::Message& msg);

// The intents a message publishes or withdraws read keys for; nothing for other messages.
// Errors on 1201: "key envelope payload has a malformed intent_id", "share revocation payload
// has a malformed share_id", "data scope is not wired"; the resolver's own.
core::Result<std::optional<std::vector<std::string>>> publishScopeIntents(
    chain::Context& ctx, const proto::Message& msg);

// 1205 behind "a collection-scoped agent key needs an exact intent permission to append
// records" or "collection scope is not available to scoped agent keys".
core::Status checkDataScope(const proto::Message& msg, const v1::AgentKey& key);

}  // namespace zelk::agentkey
