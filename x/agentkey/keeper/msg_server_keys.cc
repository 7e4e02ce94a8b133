// The key life-cycle handlers: RegisterAgentKey, UpdateAgentKey, RevokeAgentKey and
// RegisterEncryptionKey.
#include <set>

#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/msg_server.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/types/public_key.h"
#include "x/agentkey/types/signer.h"

namespace zelk::agentkey {
namespace {

// Bounds the grant check as well as the record: with at most 64 ids the expected wrapped key never
// exceeds 32 * 64 + 16 = 2064 bytes.
constexpr size_t kMaxDataScope = 64;

// Drops one lower-case "0x" and leaves other text alone: "0xab" and "ab" both give "ab". The
// result is a view into the argument, so callers that store it copy it into a std::string first.
std::string_view StripHexPrefix(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  return s;
}

// Comma-separated text for event attributes: {"a", "b"} gives "a,b", and an empty list gives an
// empty string.
std::string Join(std::span<const std::string> parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ",";
    out += parts[i];
  }
  return out;
}

core::Result<chain::Int> FeeOf(const proto::BigIntField& fee) { return AmountOf(fee); }

}  // namespace

// Shared by RegisterAgentKey and UpdateAgentKey, so a grant meets the same rules whichever way it
// arrives. Of the key only EncryptionPublicKey is read, which lets registration pass a temporary
// key holding just that field. Plain presence and count checks come first and the hex decoding
// last. Nothing is written here; the caller stores the fields after success.
core::Status validateDataGrantUpdate(std::string_view wrapped_key, std::string_view nonce,
                                     std::span<const std::string> scope, const v1::AgentKey& key) {
  if (key.EncryptionPublicKey.empty()) {
    return FailWith(kErrInvalidRequest,
                    "key has no encryption public key; its data grant cannot be opened");
  }
  if (wrapped_key.empty() || nonce.empty()) {
    return FailWith(kErrInvalidRequest, "wrapped data key and nonce must be provided together");
  }
  if (scope.size() > kMaxDataScope) {
    return FailWith(kErrInvalidRequest,
                    "data_scope has at most " + std::to_string(kMaxDataScope) + " entries");
  }
  // The set holds views into scope, which outlives it. An insert that adds nothing means the id
  // was seen before, so {"a", "b", "a"} is refused at the third entry.
  std::set<std::string_view> seen;
  for (const std::string& entry : scope) {
    if (entry.empty()) return FailWith(kErrInvalidRequest, "data_scope contains an empty collection id");
    if (!seen.insert(entry).second) {
      return FailWith(kErrInvalidRequest, "duplicate data_scope entry " + entry);
    }
  }
  // Length is measured on the decoded bytes, so the optional prefix does not count: 12 bytes are
  // 24 hex digits.
  auto nonce_bytes = core::HexDecode(StripHexPrefix(nonce));
  if (!nonce_bytes || nonce_bytes->size() != 12) {
    return FailWith(kErrInvalidRequest, "wrapped data key nonce must be 12 bytes of hex");
  }
  auto key_bytes = core::HexDecode(StripHexPrefix(wrapped_key));
  if (!key_bytes) return FailWith(kErrInvalidRequest, "wrapped data key is not hex");
  const size_t n = scope.size();
  // An empty scope is sized like a single collection. No ids or one id want 48 bytes, and three
  // ids want 32 * 3 + 16 = 112. The size must match exactly, so a grant whose scope changes needs
  // a wrapped key of the matching length.
  const size_t want = 32 * (n == 0 ? 1 : n) + 16;
  if (key_bytes->size() != want) {
    return FailWith(kErrInvalidRequest, "wrapped data key is " + std::to_string(key_bytes->size()) +
                                            " bytes, want " + std::to_string(want) + " for " +
                                            std::to_string(n) + " collection(s)");
  }
  return {};
}

// Runs every check on the message and the parameters first, then charges the fee, stores the key,
// creates its allowance, installs its grants and emits the event. The agent's address is not taken
// from the message but derived from the public key. A failure after the fee needs no undoing here,
// since the failed message's writes are discarded.
core::Result<v1::MsgRegisterAgentKeyResponse> MsgServer::RegisterAgentKey(
    const proto::CallContext& call, const v1::MsgRegisterAgentKey& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  auto master_acc = encoding::AccountAddressFromBech32(msg.Master);
  if (!master_acc) return FailWith(kErrInvalidRequest, "invalid master address");
  // Decoding and encoding again gives one spelling of the master, and that spelling is what the
  // key count, the ordinal, the stored record and the event all use.
  const std::string master = encoding::AccountAddressToBech32(*master_acc);
  if (auto s = ValidatePublicKey(msg.PublicKey); !s) {
    return FailWith(kErrInvalidRequest, s.error().Text());
  }
  // The prefix goes before the address is derived, so the same key sent with and without "0x"
  // leads to the same agent address and the duplicate check below catches it.
  const std::string public_key(StripHexPrefix(msg.PublicKey));
  auto hex = AgentKeyAddress(public_key);
  if (!hex) return FailWith(kErrInvalidRequest, "public key: " + hex.error().Text());
  auto agent_acc = feeGrantAddress(*hex);
  if (!agent_acc) return FailWith(kErrInvalidRequest, "agent address: " + agent_acc.error().Text());
  const std::string agent = encoding::AccountAddressToBech32(*agent_acc);
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> existing, k_.FindKey(ctx, agent));
  // A record under this address refuses the registration whatever its status. RevokeAgentKey
  // writes the record back as revoked, so revoking a key does not make room for registering it
  // again.
  if (existing) return FailWith(kErrInvalidRequest, "this agent key is already registered");
  if (!msg.EncryptionPublicKey.empty()) {
    if (auto s = ValidatePublicKey(msg.EncryptionPublicKey); !s) {
      return FailWith(kErrInvalidRequest, "invalid encryption public key: " + s.error().Text());
    }
  }
  // The two emptiness tests differ exactly when one of the pair is missing; both present or both
  // absent passes.
  if (msg.EscrowedAgentEncKey.empty() != msg.EscrowNonce.empty()) {
    return FailWith(kErrInvalidRequest, "escrow ciphertext and nonce must be provided together");
  }
  if (msg.WrappedDataKey.empty() != msg.WrappedDataKeyNonce.empty()) {
    return FailWith(kErrInvalidRequest, "wrapped data key and nonce must be provided together");
  }
  // With the pair check above, this leaves two cases: no grant at all, or a wrapped key with its
  // nonce and an optional scope.
  if (!msg.DataScope.empty() && msg.WrappedDataKey.empty()) {
    return FailWith(kErrInvalidRequest, "data_scope requires a wrapped data key");
  }
  if (!msg.WrappedDataKey.empty()) {
    // The real key is not built yet, so a temporary one carries the encryption key into the grant
    // check. If the message has no encryption key the field stays empty and the grant is refused.
    v1::AgentKey holder;
    holder.EncryptionPublicKey = std::string(StripHexPrefix(msg.EncryptionPublicKey));
    RETURN_IF_ERROR(validateDataGrantUpdate(msg.WrappedDataKey, msg.WrappedDataKeyNonce,
                                            msg.DataScope, holder));
  }
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  // The size cap comes before ValidatePermissionSet, so an oversized list is turned away before
  // its entries are looked at.
  if (msg.Permissions.size() > params.MaxPermissions) {
    return FailWith(kErrInvalidRequest, "too many permissions");
  }
  ASSIGN_OR_RETURN(uint64_t count, k_.CountKeysFor(ctx, master));
  // The new key is not counted yet, hence >=: with a maximum of 5, a master with 4 counted keys
  // may add one and a master with 5 may not.
  if (count >= params.MaxKeysPerMaster) {
    return FailWith(kErrTooManyAgentKeys, "at most " + std::to_string(params.MaxKeysPerMaster) +
                                              " agent keys per account");
  }
  RETURN_IF_ERROR(ValidatePermissionSet(msg.Permissions));
  const int64_t now = ctx.BlockTime();
  // Zero skips the check and is stored as it is; another value must lie strictly after the block
  // time, so an expiry equal to now is refused.
  if (msg.ExpiresAtUnix != 0 && msg.ExpiresAtUnix <= now) {
    return FailWith(kErrInvalidRequest, "expiry must be in the future");
  }
  ASSIGN_OR_RETURN(chain::Int total, AmountOf(msg.TotalLimit));
  ASSIGN_OR_RETURN(chain::Int daily, AmountOf(msg.DailyLimit));
  v1::AgentKey key;
  key.Master = master;
  key.PublicKey = public_key;
  key.Permissions = msg.Permissions;
  key.ExpiresAtUnix = msg.ExpiresAtUnix;
  key.Status = std::string(kStatusActive);
  key.CreatedAtUnix = now;
  // A daily window is opened only for a positive daily limit; otherwise the reset time stays 0.
  key.DayResetAt = daily.IsPositive() ? nextUTCMidnight(now) : 0;
  key.EscrowedAgentEncKey = msg.EscrowedAgentEncKey;
  key.EscrowNonce = msg.EscrowNonce;
  key.EscrowAlgorithm = msg.EscrowAlgorithm;
  key.EncryptionPublicKey = std::string(StripHexPrefix(msg.EncryptionPublicKey));
  key.WrappedDataKey = msg.WrappedDataKey;
  key.WrappedDataKeyNonce = msg.WrappedDataKeyNonce;
  key.WrappedDataKeyAlgorithm = msg.WrappedDataKeyAlgorithm;
  key.DataScope = msg.DataScope;
  key.Address = agent;
  // Taken only after the checks above have passed, and before SetKey, so that the stored record
  // already has its ordinal.
  ASSIGN_OR_RETURN(key.Ordinal, k_.NextKeyOrdinal(ctx, master));
  // Every key starts in whitelist mode; SetTokenMode is the handler that changes it later.
  key.TokenMode = v1::TokenMode::TOKEN_MODE_WHITELIST;
  ASSIGN_OR_RETURN(chain::Int fee, FeeOf(params.ServiceFees.Register));
  // From here on state changes. The key is complete by now, and the same object is handed to
  // SetKey, CreateAllowance and installAgentGrants, so a field set after this point would be
  // missing from what they receive.
  RETURN_IF_ERROR(k_.chargeServiceFee(ctx, *master_acc, fee));
  RETURN_IF_ERROR(k_.SetKey(ctx, key));
  ASSIGN_OR_RETURN([[maybe_unused]] v1::Allowance allowance,
                   k_.CreateAllowance(ctx, key, total, daily));
  RETURN_IF_ERROR(k_.installAgentGrants(ctx, *master_acc, key));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.register", {}}
                              .Add("key_id", agent)
                              .Add("master", master)
                              .Add("permissions", Join(msg.Permissions)));
  v1::MsgRegisterAgentKeyResponse r;
  r.AgentAddress = agent;
  r.Status = std::string(kStatusActive);
  return r;
}

// Changes only what the message marks: the expiry by a non-zero value, each limit by non-empty
// text, the data grant and the permissions by their flags. The fee is charged once, however many
// of these change. Limits go to the allowance and the other fields to the key; the grants follow
// once both are written.
core::Result<v1::MsgUpdateAgentKeyResponse> MsgServer::UpdateAgentKey(
    const proto::CallContext& call, const v1::MsgUpdateAgentKey& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> found, k_.FindKey(ctx, msg.AgentAddress));
  if (!found) return FailCode(kErrAgentKeyNotFound);
  v1::AgentKey key = std::move(*found);
  // Ownership is settled before status or content, so a caller who is not the key's master gets
  // the signer error even for a revoked key.
  if (!SameAccount(key.Master, msg.Master)) return FailCode(kErrInvalidSigner);
  // Revocation is final for this handler, whereas an expired key passes and can be made active
  // again below.
  if (key.Status == kStatusRevoked) return FailWith(kErrAgentKeyInactive, "revoked");
  if (msg.ExpiresAtUnix == 0 && msg.TotalLimit.empty() && msg.DailyLimit.empty() &&
      !msg.UpdateDataGrant && !msg.UpdatePermissions) {
    return FailWith(kErrInvalidRequest, "nothing to update");
  }
  const int64_t now = ctx.BlockTime();
  // Zero means "leave the expiry as it is" here, so an update can move an expiry but not clear it.
  if (msg.ExpiresAtUnix != 0 && msg.ExpiresAtUnix <= now) {
    return FailWith(kErrInvalidRequest, "expiry must be in the future");
  }
  if (msg.UpdateDataGrant) {
    // Checked against the stored key, because its encryption key is the one that has to open the
    // grant; the message cannot replace it.
    RETURN_IF_ERROR(validateDataGrantUpdate(msg.WrappedDataKey, msg.WrappedDataKeyNonce,
                                            msg.DataScope, key));
  }
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  if (msg.UpdatePermissions) {
    if (msg.Permissions.size() > params.MaxPermissions) {
      return FailWith(kErrInvalidRequest, "too many permissions");
    }
    RETURN_IF_ERROR(ValidatePermissionSet(msg.Permissions));
  }
  auto master_acc = encoding::AccountAddressFromBech32(msg.Master);
  if (!master_acc) return FailCode(kErrInvalidSigner);
  ASSIGN_OR_RETURN(chain::Int fee, FeeOf(params.ServiceFees.Update));
  RETURN_IF_ERROR(k_.chargeServiceFee(ctx, *master_acc, fee));
  // Read even when no limit changes, because the event and the response report the limits in
  // force.
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> allowance, k_.GetAllowance(ctx, key.Address));
  // Presence is judged by the text, so "0" is a limit to set while empty text keeps the current
  // one. Parsing happens after the charge, but text that is not an integer still fails the
  // message, and the charge is discarded with it.
  if (!msg.TotalLimit.empty() || !msg.DailyLimit.empty()) {
    chain::Int total, daily;
    if (!msg.TotalLimit.empty()) {
      auto v = chain::Int::FromString(msg.TotalLimit);
      if (!v) {
        return FailWith(kErrInvalidRequest,
                        "total_limit is not an integer: " + core::Quote(msg.TotalLimit));
      }
      total = *v;
    }
    if (!msg.DailyLimit.empty()) {
      auto v = chain::Int::FromString(msg.DailyLimit);
      if (!v) {
        return FailWith(kErrInvalidRequest,
                        "daily_limit is not an integer: " + core::Quote(msg.DailyLimit));
      }
      daily = *v;
    }
    // The two flags tell the keeper which numbers count. With only daily_limit "50" sent, it
    // receives false, true, a default total and 50, so the default total is not mistaken for a
    // request.
    ASSIGN_OR_RETURN(v1::Allowance updated,
                     k_.UpdateAllowanceLimits(ctx, key.Address, !msg.TotalLimit.empty(),
                                              !msg.DailyLimit.empty(), total, daily));
    allowance = std::move(updated);
  }
  if (msg.ExpiresAtUnix != 0) {
    key.ExpiresAtUnix = msg.ExpiresAtUnix;
    // Only a new expiry revives an expired key; changing its limits or permissions alone leaves it
    // expired.
    if (key.Status == kStatusExpired) key.Status = std::string(kStatusActive);
  }
  if (msg.UpdateDataGrant) {
    key.WrappedDataKey = msg.WrappedDataKey;
    key.WrappedDataKeyNonce = msg.WrappedDataKeyNonce;
    key.WrappedDataKeyAlgorithm = msg.WrappedDataKeyAlgorithm;
    key.DataScope = msg.DataScope;
  }
  if (msg.UpdatePermissions) key.Permissions = msg.Permissions;
  RETURN_IF_ERROR(k_.SetKey(ctx, key));
  // The grants come after SetKey, when key already carries the new permissions and expiry, and
  // each call runs only if the part it mirrors has changed.
  if (msg.UpdatePermissions) RETURN_IF_ERROR(k_.reinstallAgentGrants(ctx, *master_acc, key));
  if (!msg.TotalLimit.empty()) RETURN_IF_ERROR(k_.syncFeeGrantLimit(ctx, key));
  if (msg.ExpiresAtUnix != 0) RETURN_IF_ERROR(k_.syncGrantExpiry(ctx, key));
  // Without an allowance both keep their default values, and those go into the event and the
  // response.
  chain::Int total_now, daily_now;
  if (allowance) {
    ASSIGN_OR_RETURN(total_now, AmountOf(allowance->TotalLimit));
    ASSIGN_OR_RETURN(daily_now, AmountOf(allowance->DailyLimit));
  }
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.update", {}}
                              .Add("key_id", key.Address)
                              .Add("master", key.Master)
                              .Add("expires_at_unix", std::to_string(key.ExpiresAtUnix))
                              .Add("total_limit", total_now.String())
                              .Add("daily_limit", daily_now.String()));
  // The general update event names neither the scope nor the permissions, so each of these changes
  // has an event of its own, emitted after it.
  if (msg.UpdateDataGrant) {
    ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.data_grant", {}}
                                .Add("key_id", key.Address)
                                .Add("master", key.Master)
                                .Add("data_scope", Join(key.DataScope)));
  }
  if (msg.UpdatePermissions) {
    ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.permissions", {}}
                                .Add("key_id", key.Address)
                                .Add("master", key.Master)
                                .Add("permissions", Join(key.Permissions)));
  }
  v1::MsgUpdateAgentKeyResponse r;
  r.AgentAddress = key.Address;
  r.ExpiresAtUnix = key.ExpiresAtUnix;
  r.TotalLimit = FieldOf(total_now);
  r.DailyLimit = FieldOf(daily_now);
  return r;
}

// Marks the key revoked and withdraws its access, keeping the record. Unlike registration and
// update, the handler makes no pause check of its own.
core::Result<v1::MsgRevokeAgentKeyResponse> MsgServer::RevokeAgentKey(
    const proto::CallContext& call, const v1::MsgRevokeAgentKey& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> found, k_.FindKey(ctx, msg.AgentAddress));
  if (!found) return FailCode(kErrAgentKeyNotFound);
  v1::AgentKey key = std::move(*found);
  if (!SameAccount(key.Master, msg.Master)) return FailCode(kErrInvalidSigner);
  auto master_acc = encoding::AccountAddressFromBech32(msg.Master);
  if (!master_acc) return FailWith(kErrInvalidRequest, "invalid master address");
  v1::MsgRevokeAgentKeyResponse r;
  r.AgentAddress = key.Address;
  r.Status = std::string(kStatusRevoked);
  // Repeating a revocation succeeds: access is withdrawn once more, but there is no second fee,
  // store write or event.
  if (key.Status == kStatusRevoked) {
    RETURN_IF_ERROR(k_.revokeAgentAccess(ctx, *master_acc, key));
    return r;
  }
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  ASSIGN_OR_RETURN(chain::Int fee, FeeOf(params.ServiceFees.Revoke));
  RETURN_IF_ERROR(k_.chargeServiceFee(ctx, *master_acc, fee));
  // The status is set before the store write and before revokeAgentAccess, so both work with a key
  // already marked revoked.
  key.Status = std::string(kStatusRevoked);
  RETURN_IF_ERROR(k_.SetKey(ctx, key));
  RETURN_IF_ERROR(k_.revokeAgentAccess(ctx, *master_acc, key));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.revoke", {}}
                              .Add("key_id", key.Address)
                              .Add("master", key.Master));
  return r;
}

// Records an encryption key for an account, not for an agent key: the EncryptionPublicKey of
// registered agent keys is untouched. The handler charges no fee.
core::Result<v1::MsgRegisterEncryptionKeyResponse> MsgServer::RegisterEncryptionKey(
    const proto::CallContext& call, const v1::MsgRegisterEncryptionKey& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  auto master_acc = encoding::AccountAddressFromBech32(msg.Master);
  if (!master_acc) return FailWith(kErrInvalidRequest, "invalid master address");
  if (msg.EncryptionPublicKey.empty()) {
    return FailWith(kErrInvalidRequest, "encryption_public_key is required");
  }
  if (auto s = ValidatePublicKey(msg.EncryptionPublicKey); !s) {
    return FailWith(kErrInvalidRequest, s.error().Text());
  }
  v1::EncryptionKeyRecord rec;
  // Stored under the canonical spelling, which is the form QueryServer::EncryptionKey turns its
  // owner text into before the lookup.
  rec.Owner = encoding::AccountAddressToBech32(*master_acc);
  rec.EncryptionPublicKey = std::string(StripHexPrefix(msg.EncryptionPublicKey));
  rec.UpdatedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(k_.SetEncryptionKey(ctx, rec));
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.encryption_key", {}}.Add("owner", rec.Owner));
  v1::MsgRegisterEncryptionKeyResponse r;
  r.Owner = rec.Owner;
  return r;
}

}  // namespace zelk::agentkey
