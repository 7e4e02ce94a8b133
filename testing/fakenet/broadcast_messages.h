// What a broadcast carries, read back as the chain would: the TxRaw's body and auth info, and
// the storage proofs among its messages, so tests see what the miner sent.
#pragma once

#include <vector>

#include "platform/core/error.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/gateway_state.h"

namespace zelk::fakenet {

struct DecodedBroadcast {
  cosmos::tx::v1beta1::TxBody body;
  cosmos::tx::v1beta1::AuthInfo auth_info;
};

// Errors: the codec's, behind "tx raw: ", "tx body: " or "auth info: ".
[[nodiscard]] core::Result<DecodedBroadcast> DecodeBroadcast(const Broadcast& b);

// The MsgSubmitProof messages of the broadcast, in message order. Errors: those of
// DecodeBroadcast; "message %d is %s, not a proof" for a message of another type URL; the
// codec's behind "message %d: ".
[[nodiscard]] core::Result<std::vector<storage::MsgSubmitProof>> SubmittedProofs(
    const Broadcast& b);

}  // namespace zelk::fakenet
