// The bodies of the two key envelope messages. A put parses the message, reads the EVM chain
// id, computes the EIP-712 digest of its authorisation (EnvelopeCreate for a direct put,
// DelegatedEnvelopeCreate when a non-zero deliverer is named; domain "OstrelStorage", version
// "2", verifying contract the storage precompile), recovers its signer, derives the envelope
// id and hands over to PutEnvelope. A revocation hands over to RevokeShare. Each emits one
// event on success, also when nothing was written (a replayed put, a second revocation).
//
// envelope id := SHA-256("ostrel/storage/envelope/direct" | digest)       direct
//                SHA-256("ostrel/storage/envelope/delegated" | digest)    delegated
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr std::string_view kDirectEnvelopeTag = "ostrel/storage/envelope/direct";
inline constexpr std::string_view kDelegatedEnvelopeTag = "ostrel/storage/envelope/delegated";

Hash EnvelopeID(const Hash& digest, bool delegated);

core::Result<MsgPutKeyEnvelopeResponse> PutStorageKeyEnvelope(const Keeper& k, chain::Context& ctx,
                                                              const MsgPutKeyEnvelope& msg);
core::Result<MsgRevokeShareResponse> RevokeStorageShare(const Keeper& k, chain::Context& ctx,
                                                        const MsgRevokeShare& msg);

}  // namespace zelk::storage::keeper
