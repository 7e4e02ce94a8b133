// The agent key keeper: the module's state machine over its key-value store (layout in
// x/agentkey/types/store_keys.h) and the framework services it uses.
//
// A Keeper is a small value of pointers to services that must outlive it; copies share them.
// Every operation takes the block context first and works in that context's branch, so what a
// failed message wrote is discarded by the framework. Reads report an absent record and one
// that does not decode alike (nothing); their only errors are the store's own (out of gas).
// Walks run in ascending key order and skip records that do not decode.
//
// Failures are registered errors of codespace "agentkey" behind a detail text, unless a method
// says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/chain/account.h"
#include "platform/chain/account_keeper.h"
#include "platform/chain/authz_keeper.h"
#include "platform/chain/bank_keeper.h"
#include "platform/chain/evm_keeper.h"
#include "platform/chain/fee_grant_keeper.h"
#include "platform/chain/int.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/store/gas_kv_store.h"
#include "platform/chain/store/store_key.h"
#include "platform/core/error.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/agent_key_lookup.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

inline constexpr std::string_view kStoreName = "agentkey";
inline constexpr std::string_view kFeePoolModule = "feepool";
inline constexpr std::string_view kStatusActive = "active";
inline constexpr std::string_view kStatusRevoked = "revoked";
inline constexpr std::string_view kStatusExpired = "expired";
// The list queries answer at most this many entries.
inline constexpr size_t kListCap = 5000;
// The gas cap of a token transfer call.
inline constexpr uint64_t kTokenTransferGasCap = 300'000;

// What the keeper is built over. Every service may be absent (nullptr); the operations say
// what an absent one means. `fee_denom` must be set whenever `bank` is.
struct KeeperServices {
  chain::AccountKeeper* accounts = nullptr;
  chain::BankKeeper* bank = nullptr;
  chain::AuthzKeeper* authz = nullptr;
  chain::FeeGrantKeeper* fee_grant = nullptr;
  const chain::MsgServiceRouter* router = nullptr;
  chain::EvmKeeper* evm = nullptr;
  std::string authority;
  std::string fee_denom;
  txblacklist::SurfacePauseReader* surface_pause = nullptr;
};

// The record that travels between the three gas sponsorship calls of one transaction; the
// caller holds it, nothing stores it.
struct GasAdvance {
  std::string key_id;       // the agent key's address
  chain::AccAddress agent{};   // the fee payer, the agent key's own account
  chain::AccAddress master{};
  chain::Int amount;        // advanced, in the fee denomination
  chain::Int before;        // the agent's balance just before the advance
  uint64_t gas_limit = 0;   // filled in by the caller
  std::optional<chain::Int> deducted;  // set by SettleGas
};

struct LedgerReport {
  chain::Int fee_pool_balance;
  uint32_t active_keys = 0;
  uint32_t malformed_rows = 0;
  bool balanced = false;
};

// True when a spend of `amount` on top of `used` passes a limit: a negative limit (the
// unlimited -1) never refuses; otherwise used > limit or amount > limit - used refuses.
bool limitExceeded(const chain::Int& used, const chain::Int& amount, const chain::Int& limit);
// The UTC midnight that begins the day after t's UTC date (t + 86400 when t is a midnight).
int64_t nextUTCMidnight(int64_t t);
// The agent's 0x address (lower case) of a public key text; "0x" (lower case) is removed
// first. Errors: the hex decoder's, the point reader's, "invalid public key length".
core::Result<std::string> AgentKeyAddress(std::string_view public_key);
// The account of a 0x address text.
core::Result<chain::AccAddress> feeGrantAddress(std::string_view hex_address);

class Keeper : public AgentKeyLookup {
 public:
  Keeper() = default;
  explicit Keeper(KeeperServices services) : s_(std::move(services)) {}

  const KeeperServices& Services() const { return s_; }
  // A copy with the pause reader set; this keeper is unchanged.
  Keeper WithSurfacePause(txblacklist::SurfacePauseReader* reader) const;
  // The router is known once the application registers services.
  void SetRouter(const chain::MsgServiceRouter* router) { s_.router = router; }

  // --- store, parameters, shared checks ---
  chain::GasKVStore store(chain::Context& ctx) const;
  // Stored parameters with defaults filled in, or the defaults.
  core::Result<v1::Params> GetParams(chain::Context& ctx) const;
  core::Status SetParams(chain::Context& ctx, const v1::Params& params) const;
  // The blacklist's "write surface is paused" (txblacklist 1205) behind "agent key write
  // surface is paused" while surface 4 is paused.
  core::Status requireSurfaceWritable(chain::Context& ctx) const;
  // Moves `fee` from the payer to "feepool" and emits "ostrel.agentkey.service_fee"; nothing
  // for a zero fee or without a bank. "service fee: %s" on 1201.
  core::Status chargeServiceFee(chain::Context& ctx, const chain::AccAddress& payer,
                                const chain::Int& fee) const;

  // --- agent keys ---
  core::Result<std::optional<v1::AgentKey>> FindKey(chain::Context& ctx,
                                                    std::string_view address) const;
  std::pair<v1::AgentKey, bool> GetKey(chain::Context& ctx, std::string_view address) override;
  core::Status SetKey(chain::Context& ctx, const v1::AgentKey& key) const;
  core::Result<uint64_t> NextKeyOrdinal(chain::Context& ctx, std::string_view master) const;
  core::Status IterateKeysByMaster(chain::Context& ctx, std::string_view master,
                                   const std::function<bool(const v1::AgentKey&)>& visit) const;
  core::Status IterateKeys(chain::Context& ctx,
                           const std::function<bool(const v1::AgentKey&)>& visit) const;
  core::Result<uint64_t> CountKeysFor(chain::Context& ctx, std::string_view master) const;
  // The key at `agent` for a change by `master`: 1202, 1200, "revoked" on 1203, "invalid
  // master address" on 1201.
  core::Result<std::pair<chain::AccAddress, v1::AgentKey>> mutableKey(
      chain::Context& ctx, std::string_view master, std::string_view agent) const;
  // The key of an account for a given master, or nothing.
  core::Result<std::optional<v1::AgentKey>> GetKeyByAgentAddress(chain::Context& ctx,
                                                                 const chain::AccAddress& account,
                                                                 std::string_view master) const;

  // --- allowances and encryption keys ---
  core::Result<std::optional<v1::Allowance>> GetAllowance(chain::Context& ctx,
                                                          std::string_view agent) const;
  core::Status SetAllowance(chain::Context& ctx, const v1::Allowance& allowance) const;
  core::Status IterateAllowances(chain::Context& ctx,
                                 const std::function<bool(const v1::Allowance&)>& visit) const;
  core::Result<v1::Allowance> CreateAllowance(chain::Context& ctx, const v1::AgentKey& key,
                                              const chain::Int& total,
                                              const chain::Int& daily) const;
  core::Status SpendAllowance(chain::Context& ctx, std::string_view agent,
                              const chain::Int& amount) const;
  core::Status RefundAllowance(chain::Context& ctx, std::string_view agent,
                               const chain::Int& amount) const;
  core::Result<v1::Allowance> UpdateAllowanceLimits(chain::Context& ctx, std::string_view agent,
                                                    bool set_total, bool set_daily,
                                                    const chain::Int& total,
                                                    const chain::Int& daily) const;
  core::Status RevokeAllowance(chain::Context& ctx, std::string_view agent) const;
  core::Result<std::optional<v1::EncryptionKeyRecord>> GetEncryptionKey(
      chain::Context& ctx, std::string_view owner) const;
  core::Status SetEncryptionKey(chain::Context& ctx, const v1::EncryptionKeyRecord& rec) const;
  core::Status IterateEncryptionKeys(
      chain::Context& ctx, const std::function<bool(const v1::EncryptionKeyRecord&)>& visit) const;

  // --- authorization and fee grants ---
  core::Status installAgentGrants(chain::Context& ctx, const chain::AccAddress& master,
                                  const v1::AgentKey& key) const;
  core::Status reinstallAgentGrants(chain::Context& ctx, const chain::AccAddress& master,
                                    const v1::AgentKey& key) const;
  core::Status syncFeeGrantLimit(chain::Context& ctx, const v1::AgentKey& key) const;
  core::Status syncGrantExpiry(chain::Context& ctx, const v1::AgentKey& key) const;
  // After the key's usage changed: the module's fee allowance gets what remains of the total
  // limit as its spend limit, lowered by a spend and raised by a refund (revoked when nothing
  // remains, granted again when a refund leaves something after it was spent to the end).
  core::Status syncFeeGrantToUsage(chain::Context& ctx, const v1::AgentKey& key,
                                   const v1::Allowance& allowance) const;
  // Counts into `allowance.total_used` the fees the agent paid through the module's fee
  // allowance since the module last wrote it (fee_allowance.cc); true when it counted any. The
  // caller stores the allowance and then syncs the fee allowance.
  core::Result<bool> countGrantedFees(chain::Context& ctx, const v1::AgentKey& key,
                                      v1::Allowance& allowance) const;
  // Removes token policies, session gas grants, grants and fee allowance; marks the allowance.
  core::Status revokeAgentAccess(chain::Context& ctx, const chain::AccAddress& master,
                                 const v1::AgentKey& key) const;

  // --- gas sponsorship ---
  core::Result<std::optional<GasAdvance>> AdvanceGas(chain::Context& ctx,
                                                     const chain::AccAddress& fee_payer,
                                                     const chain::Int& amount) const;
  core::Result<GasAdvance> SettleGas(chain::Context& ctx, GasAdvance advance) const;
  core::Status SettleGasRefund(chain::Context& ctx, const GasAdvance& advance,
                               uint64_t gas_used) const;

  // --- token policies and transfers ---
  core::Result<std::optional<v1::TokenPolicy>> GetTokenPolicy(chain::Context& ctx,
                                                              std::string_view agent,
                                                              std::string_view token) const;
  core::Status SetTokenPolicy(chain::Context& ctx, const v1::TokenPolicy& policy) const;
  core::Status IterateTokenPolicies(chain::Context& ctx, std::string_view agent,
                                    const std::function<bool(const v1::TokenPolicy&)>& visit) const;
  core::Result<uint64_t> CountTokenPolicies(chain::Context& ctx, std::string_view agent) const;
  core::Result<uint64_t> CountTokenEntriesForMaster(chain::Context& ctx,
                                                    std::string_view master) const;
  core::Result<uint64_t> DeleteTokenPolicies(chain::Context& ctx, std::string_view agent) const;
  core::Status SpendTokenMsg(chain::Context& ctx, const v1::AgentKey& key,
                             const v1::MsgTransferToken& msg) const;
  core::Status SpendTokenForAuthz(chain::Context& ctx, const v1::AgentKey& key,
                                  std::string_view token, const chain::Int& amount) const;
  core::Status ExecuteTokenTransfer(chain::Context& ctx, const chain::EvmAddress& from,
                                    const chain::EvmAddress& token, const chain::EvmAddress& to,
                                    const chain::Int& amount) const;

  // --- delegated spending ---
  core::Status SpendForAuthz(chain::Context& ctx, std::string_view allowance_id,
                             const proto::Message& msg) const;

  // --- genesis, migration, report ---
  core::Status InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const;
  core::Result<v1::GenesisState> ExportGenesis(chain::Context& ctx) const;
  core::Result<uint64_t> MigrateUnlimitedLimits(chain::Context& ctx) const;
  core::Result<LedgerReport> BuildLedgerReport(chain::Context& ctx) const;

 private:
  core::Result<std::optional<chain::AccAddress>> AgentAccount(const v1::AgentKey& key) const;
  core::Status grantFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                 const chain::AccAddress& agent, const chain::Int& limit,
                                 const v1::AgentKey& key) const;
  core::Status installAuthzGrants(chain::Context& ctx, const chain::AccAddress& agent,
                                  const chain::AccAddress& master, std::optional<int64_t> expiry,
                                  const v1::AgentKey& key) const;
  core::Status revokeFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                  const chain::AccAddress& agent) const;
  core::Status installFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                   const chain::AccAddress& agent, const v1::AgentKey& key) const;
  core::Status extendFeeAllowance(chain::Context& ctx, const chain::AccAddress& master,
                                  const chain::AccAddress& agent, const v1::AgentKey& key) const;
  // The mark of the fee allowance the module wrote for `agent`: the spend limit it wrote
  // (decimal, empty for none), or nothing when the module wrote none.
  core::Result<std::optional<std::string>> feeGrantMark(chain::Context& ctx,
                                                        const chain::AccAddress& agent) const;
  core::Status markFeeGrant(chain::Context& ctx, const chain::AccAddress& agent,
                            const cosmos::feegrant::v1beta1::BasicAllowance& basic) const;
  core::Status unmarkFeeGrant(chain::Context& ctx, const chain::AccAddress& agent) const;
  core::Status checkPublishScope(chain::Context& ctx, const proto::Message& msg,
                                 const v1::AgentKey& key) const;
  // The cost of a message by its spend rule, charged to the allowance of `agent`. A negative
  // amount never lowers the recorded usage: it is refused like a broken rule.
  core::Status ChargeExtracted(chain::Context& ctx, std::string_view agent,
                               const proto::Message& msg) const;

  KeeperServices s_;
};

// True when one of the permissions has that base name (scopes ignored).
bool holdsPermission(std::span<const std::string> permissions, std::string_view name);

// The key's grant expiry: none when expires_at_unix is 0 or below.
std::optional<int64_t> grantExpiration(const v1::AgentKey& key);

}  // namespace zelk::agentkey
