// The gateway's message-shaped builders: a request naming one message's fields becomes the
// /tx/build request of that message, built for the signer like any other (tx_build.h).
//
//   POST /collections          {"owner" | "signer", "public_key", "name", "description"}
//                              -> /zelk.storage.MsgCreateCollection
//   POST /records              {"owner" | "signer", "public_key", "collection_id", "intent_id",
//                              "parent_record", "kind", "key", "manifest_root"}
//                              -> /zelk.storage.MsgAppendRecord; the ids as 64 hexadecimal
//                              digits (a "<kind>_" prefix and "0x" are dropped) or base64
//   POST /validators/undelegate   {"delegator_address" | "delegator", "public_key",
//                              "validator_address" | "validator", "amount" (wei)}
//                              -> /cosmos.staking.v1beta1.MsgUndelegate
// "gas", "fee" and "memo" pass through. Addresses may be "0x" or bech32 (the signer's is
// written as bech32). A request that does not name what its message needs answers 400.
#pragma once

#include <expected>
#include <string>

#include "testing/fakenet/exchange.h"

namespace zelk::fakenet {

bool IsMessageBuildRoute(const std::string& route);
std::expected<FakeRequest, FakeReply> MessageBuildRequest(const std::string& route,
                                                          const FakeRequest& request);

}  // namespace zelk::fakenet
