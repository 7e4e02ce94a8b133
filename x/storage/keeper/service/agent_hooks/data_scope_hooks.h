// What the agent key module asks the storage keeper about the data a delegated message
// publishes or withdraws read keys for: who owns an intent and which collection holds it, and
// which intent a share (a key envelope) belongs to. Both only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

struct IntentScopeAnswer {
  std::string owner;       // bech32 account text
  std::string collection;  // 64 lower-case hex digits, empty outside any collection
  bool found = false;
};

// Never an error: a text that is not a hex id, a failed read and an absent intent all answer
// not found.
IntentScopeAnswer IntentScope(const Keeper& k, chain::Context& ctx, std::string_view intent_id);

// The intent of the share's envelope (64 lower-case hex digits), or nothing for a share id
// that names no envelope or an envelope without intent; the envelope's revoked flag is not
// looked at. Errors: "expected a 32-byte hex ID" (1101), the envelope read's.
core::Result<std::vector<std::string>> ShareIntents(const Keeper& k, chain::Context& ctx,
                                                    std::string_view share_id);

}  // namespace zelk::storage::keeper
