// The multisig keeper: the module's wallets, proposals and parameters in its key-value store,
// with a member index, an address index, a wallet count and a marker that the indexes exist.
//
// Store layout (one store, "multisig"; ids, members and addresses enter keys as their text
// bytes, unchanged):
//   0x01 | wallet id                      -> Wallet
//   0x02 | proposal id                    -> Proposal
//   0x03 | member | 0x00 | wallet id      -> wallet id
//   0x04 | wallet address                 -> wallet id
//   0x10                                  -> Params
//   0x11                                  -> wallet count, 8 bytes big-endian
//   0x12                                  -> 0x01 (indexes built)
// A count that is not 8 bytes long (the module writes only 8) is not trusted: reads count the
// wallets instead, and the next new wallet writes the count afresh. An empty value reads as 0.
//
// A Keeper is a small value of pointers to services that must outlive it; copies share them,
// and a setter changes only the keeper it is called on. Every operation takes the block context
// first and works in that context's store, so what a failed message wrote is discarded by the
// framework. Single reads treat an absent record and one that does not decode alike (not
// found); walks pass undecodable values over. The only errors of the accessors are the store's
// own (out of gas).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/bank_keeper.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/store/gas_kv_store.h"
#include "platform/core/error.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"

namespace zelk::chain {
class Context;
}

namespace zelk::multisig {

// Gates a chain application may install; a missing gate is skipped.
class ValidatorGate {
 public:
  virtual ~ValidatorGate() = default;
  virtual core::Status CheckMsg(chain::Context& ctx, const proto::Message& msg) = 0;
};
class UpgradeGate {
 public:
  virtual ~UpgradeGate() = default;
  virtual core::Status CheckUpgradeMsg(chain::Context& ctx, const proto::Message& msg) = 0;
};
class PauseGate {
 public:
  virtual ~PauseGate() = default;
  virtual bool IsPaused(chain::Context& ctx) = 0;
};
// Whether a message type may still run while the chain is paused (the transaction blacklist's
// exemption list, installed by the application with the pause gate).
using PauseExemption = std::function<bool(const proto::Message&)>;

struct KeeperServices {
  // The parameters' authority when genesis gives none.
  std::string authority;
  // Held for the application; no operation of the module moves coins.
  chain::BankKeeper* bank = nullptr;
  std::string denom;
};

struct WalletMembersResult {
  std::vector<std::string> members;
  uint32_t threshold = 0;
  bool found = false;
};

// Store keys.
core::Bytes WalletKey(std::string_view wallet_id);
core::Bytes ProposalKey(std::string_view proposal_id);
core::Bytes MemberWalletPrefix(std::string_view member);
core::Bytes MemberWalletKey(std::string_view member, std::string_view wallet_id);
core::Bytes WalletByAddressKey(std::string_view address);
inline constexpr uint8_t kWalletPrefix = 0x01;
inline constexpr uint8_t kProposalPrefix = 0x02;
inline constexpr uint8_t kMemberWalletPrefix = 0x03;
inline constexpr uint8_t kWalletByAddressPrefix = 0x04;
inline constexpr uint8_t kParamsKey = 0x10;
inline constexpr uint8_t kWalletCountKey = 0x11;
inline constexpr uint8_t kWalletIndexesReadyKey = 0x12;

class Keeper {
 public:
  Keeper() = default;
  explicit Keeper(KeeperServices services) : s_(std::move(services)) {}

  const std::string& Authority() const { return s_.authority; }

  void SetRouter(const chain::MsgServiceRouter* router) { router_ = router; }
  void SetValidatorGate(ValidatorGate* gate) { validator_gate_ = gate; }
  void SetUpgradeGate(UpgradeGate* gate) { upgrade_gate_ = gate; }
  // `exempt` answers for each message while `gate` reports a pause; without it no message is
  // exempt.
  void SetPauseGate(PauseGate* gate, PauseExemption exempt = {}) {
    pause_gate_ = gate;
    pause_exempt_ = std::move(exempt);
  }

  // --- store (store.cc) ---
  chain::GasKVStore store(chain::Context& ctx) const;
  // The stored parameters, or the defaults (authority empty, max_members 20).
  core::Result<v1::Params> GetParams(chain::Context& ctx) const;
  core::Status SetParams(chain::Context& ctx, const v1::Params& params) const;
  core::Result<std::optional<v1::Wallet>> GetWallet(chain::Context& ctx,
                                                    std::string_view wallet_id) const;
  // Writes the wallet and brings its member and address index entries (and, for a new wallet,
  // the count when present) up to date.
  core::Status SetWallet(chain::Context& ctx, const v1::Wallet& wallet) const;
  core::Result<std::optional<v1::Wallet>> WalletByAddress(chain::Context& ctx,
                                                          std::string_view address) const;
  core::Result<bool> HasWalletAddress(chain::Context& ctx, std::string_view address) const;
  core::Result<WalletMembersResult> WalletMembers(chain::Context& ctx,
                                                  std::string_view address) const;
  // The member's wallets in ascending order of wallet id.
  core::Result<std::vector<v1::Wallet>> WalletsByMember(chain::Context& ctx,
                                                        std::string_view member) const;
  // The wallet at address `text`, else the smallest-id wallet that `text` created and belongs
  // to.
  core::Result<std::optional<v1::Wallet>> WalletEntity(chain::Context& ctx,
                                                       std::string_view text) const;
  core::Result<std::optional<v1::Proposal>> GetProposal(chain::Context& ctx,
                                                        std::string_view proposal_id) const;
  core::Status SetProposal(chain::Context& ctx, const v1::Proposal& proposal) const;
  core::Result<int64_t> CountWallets(chain::Context& ctx) const;
  core::Result<int64_t> CountWalletsByMember(chain::Context& ctx, std::string_view member) const;
  // Visits every decodable wallet in ascending id order until the visitor answers true.
  core::Status IterateWallets(chain::Context& ctx,
                              const std::function<bool(const v1::Wallet&)>& visit) const;
  core::Result<bool> WalletIndexesReady(chain::Context& ctx) const;
  // Writes every wallet's address entry and the count; the number of wallets indexed.
  core::Result<int64_t> RebuildWalletIndexes(chain::Context& ctx) const;
  core::Status EnsureWalletIndexes(chain::Context& ctx) const;

  // --- execution (execute.cc) ---
  // Runs the messages as the wallet, in order, on `ctx`; see execute.cc for the refusals.
  core::Status ExecuteMessages(chain::Context& ctx, const v1::Wallet& wallet,
                               const std::vector<zelk::wkt::Any>& messages) const;

  // --- genesis (genesis.cc) ---
  core::Status InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const;
  core::Result<v1::GenesisState> ExportGenesis(chain::Context& ctx) const;

 private:
  struct RawCount {
    int64_t count = 0;
    bool present = false;
  };
  core::Result<RawCount> walletCountRaw(chain::Context& ctx) const;
  core::Status indexWallet(chain::Context& ctx, const std::optional<v1::Wallet>& old,
                           const v1::Wallet& wallet) const;

  KeeperServices s_;
  const chain::MsgServiceRouter* router_ = nullptr;
  ValidatorGate* validator_gate_ = nullptr;
  UpgradeGate* upgrade_gate_ = nullptr;
  PauseGate* pause_gate_ = nullptr;
  PauseExemption pause_exempt_;
};

}  // namespace zelk::multisig
