// The agent key Msg service ("zelk.agentkey.v1.Msg") over one keeper: key registration,
// update and revocation, encryption keys, token policies and modes, token transfers. Each
// handler checks in a fixed order and the first failure ends it; the framework discards what
// a failed message wrote.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/keeper/keeper.h"

namespace zelk::agentkey {

class MsgServer final : public v1::MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : k_(std::move(keeper)) {}
  Keeper& keeper() { return k_; }

  core::Result<v1::MsgRegisterAgentKeyResponse> RegisterAgentKey(
      const proto::CallContext& call, const v1::MsgRegisterAgentKey& msg) override;
  core::Result<v1::MsgRevokeAgentKeyResponse> RevokeAgentKey(
      const proto::CallContext& call, const v1::MsgRevokeAgentKey& msg) override;
  core::Result<v1::MsgUpdateAgentKeyResponse> UpdateAgentKey(
      const proto::CallContext& call, const v1::MsgUpdateAgentKey& msg) override;
  core::Result<v1::MsgRegisterEncryptionKeyResponse> RegisterEncryptionKey(
      const proto::CallContext& call, const v1::MsgRegisterEncryptionKey& msg) override;
  core::Result<v1::MsgSetTokenPolicyResponse> SetTokenPolicy(
      const proto::CallContext& call, const v1::MsgSetTokenPolicy& msg) override;
  core::Result<v1::MsgRemoveTokenPolicyResponse> RemoveTokenPolicy(
      const proto::CallContext& call, const v1::MsgRemoveTokenPolicy& msg) override;
  core::Result<v1::MsgSetTokenModeResponse> SetTokenMode(
      const proto::CallContext& call, const v1::MsgSetTokenMode& msg) override;
  core::Result<v1::MsgTransferTokenResponse> TransferToken(
      const proto::CallContext& call, const v1::MsgTransferToken& msg) override;

 private:
  // What the three token handlers open with: the pause check and the key its master changes.
  core::Result<std::pair<chain::AccAddress, v1::AgentKey>> KeyToChange(
      chain::Context& ctx, std::string_view master, std::string_view agent) const;
  // The update fee of the parameters, charged to the master.
  core::Status ChargeUpdateFee(chain::Context& ctx, const v1::Params& params,
                               const chain::AccAddress& master) const;

  Keeper k_;
};

// The data grant (wrapped key, its 12-byte nonce, at most 64 distinct collection ids) checked
// against the key that will hold it; the wrapped key is 32 * n + 16 bytes for n collections
// (n counted as 1 for none). Errors on 1201.
core::Status validateDataGrantUpdate(std::string_view wrapped_key, std::string_view nonce,
                                     std::span<const std::string> scope, const v1::AgentKey& key);

}  // namespace zelk::agentkey
