/*
 * Unpacks a recorded broadcast layer by layer, from raw transaction to body and auth info, then
 * from body messages to storage proofs; the first layer that fails ends the work and is named in
 * the error.
 */
#include "testing/fakenet/broadcast_messages.h"

#include <string>

#include "platform/core/status_macros.h"
#include "platform/proto/message.h"

namespace zelk::fakenet {
namespace {

constexpr std::string_view kProofTypeURL = "/zelk.storage.MsgSubmitProof";

core::Status Decode(proto::Message& m, core::ByteView bytes, std::string_view what) {
  auto st = proto::UnmarshalFresh(m, bytes);
  if (!st) return core::Fail(core::Error::Wrap(what, st.error()));
  return {};
}

}  // namespace

core::Result<DecodedBroadcast> DecodeBroadcast(const Broadcast& b) {
  cosmos::tx::v1beta1::TxRaw raw;
  RETURN_IF_ERROR(Decode(raw, b.tx_bytes, "tx raw"));
  DecodedBroadcast out;
  RETURN_IF_ERROR(Decode(out.body, raw.BodyBytes, "tx body"));
  RETURN_IF_ERROR(Decode(out.auth_info, raw.AuthInfoBytes, "auth info"));
  return out;
}

core::Result<std::vector<storage::MsgSubmitProof>> SubmittedProofs(const Broadcast& b) {
  ASSIGN_OR_RETURN(DecodedBroadcast tx, DecodeBroadcast(b));
  std::vector<storage::MsgSubmitProof> out;
  for (size_t i = 0; i < tx.body.Messages.size(); ++i) {
    const auto& any = tx.body.Messages[i];
    // Checked before decoding, because protobuf bytes carry no type and another message's might
    // decode as a proof.
    if (any.TypeUrl != kProofTypeURL) {
      return core::Fail("message " + std::to_string(i) + " is " + any.TypeUrl + ", not a proof");
    }
    // Decodes in place in the new last entry; on failure the whole list is dropped.
    RETURN_IF_ERROR(Decode(out.emplace_back(), any.Value, "message " + std::to_string(i)));
  }
  return out;
}

}  // namespace zelk::fakenet
