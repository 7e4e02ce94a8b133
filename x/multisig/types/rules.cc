/*
 * Checks parameters, proposals and whole genesis states without reading a store. The genesis check
 * runs the parameter rules, then the wallets, then the proposals, and stops at the first failure.
 * The later steps lean on the earlier ones: proposals are matched to wallets by an id that the
 * wallet step has shown to be unique.
 */
#include "x/multisig/types/rules.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/multisig/types/names.h"

namespace zelk::multisig {

v1::Params DefaultParams() {
  v1::Params p;
  p.MaxMembers = kDefaultMaxMembers;
  return p;
}

v1::GenesisState DefaultGenesisState() {
  v1::GenesisState g;
  g.Params = DefaultParams();
  return g;
}

// The decoded bytes are dropped; what counts is whether decoding succeeded.
core::Status CheckAccountAddress(std::string_view text) {
  auto bytes = encoding::AccountBytesFromBech32(text);
  if (!bytes) return std::unexpected(bytes.error());
  return {};
}

core::Status ValidateThreshold(uint32_t threshold, int64_t signer_count) {
  // One signer cannot pass, since the threshold must be at least 2 and no more than the count. The
  // threshold is widened to 64 bits so that both sides are signed.
  if (threshold >= 2 && signer_count >= static_cast<int64_t>(threshold)) return {};
  return core::Fail("threshold must be between 2 and the signer count (" +
                    std::to_string(signer_count) + ")");
}

core::Status Validate(const v1::Params& params) {
  if (params.MaxMembers == 0) return core::Fail("max_members must be positive");
  return {};
}

core::Status ValidateBasic(const v1::MsgPropose& msg) {
  if (msg.Messages.empty()) return core::Fail("multisig proposal must carry at least one message");
  if (static_cast<int64_t>(msg.Messages.size()) > kMaxProposalMessages) {
    return core::Fail("multisig proposal carries " + std::to_string(msg.Messages.size()) +
                      " messages, above the cap of " + std::to_string(kMaxProposalMessages));
  }
  return {};
}

namespace {

bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Walks the wallets once, checking each by itself while counting wallets per member, and judges
// the counts after the loop. The registry cap comes first, so an oversized list is refused before
// any work per wallet.
core::Status ValidateWallets(const v1::GenesisState& state) {
  const auto& wallets = state.Wallets;
  if (static_cast<int64_t>(wallets.size()) > kMaxWallets) {
    return core::Fail("genesis holds " + std::to_string(wallets.size()) +
                      " wallets, above the registry cap of " + std::to_string(kMaxWallets));
  }
  std::set<std::string, std::less<>> ids;
  std::map<std::string, int64_t, std::less<>> per_member;
  for (size_t i = 0; i < wallets.size(); ++i) {
    const v1::Wallet& w = wallets[i];
    if (w.WalletId.empty()) return core::Fail("wallet " + std::to_string(i) + ": empty wallet_id");
    if (!ids.insert(w.WalletId).second) {
      return core::Fail("wallet " + std::to_string(i) + ": duplicate wallet_id " + w.WalletId);
    }
    const int64_t n = static_cast<int64_t>(w.Members.size());
    if (n < kGenesisMinMembers || n > kGenesisMaxMembers) {
      return core::Fail("wallet " + w.WalletId + ": requires between " +
                        std::to_string(kGenesisMinMembers) + " and " +
                        std::to_string(kGenesisMaxMembers) + " members, got " + std::to_string(n));
    }
    // Matters when max_members is below the fixed genesis ceiling of 16: with max_members 3, a
    // wallet of 4 passes the range check above and fails here. With the default of 20 the ceiling
    // is the tighter limit.
    if (state.Params.MaxMembers != 0 && n > static_cast<int64_t>(state.Params.MaxMembers)) {
      return core::Fail("wallet " + w.WalletId + ": " + std::to_string(n) +
                        " members exceeds max_members " + std::to_string(state.Params.MaxMembers));
    }
    // Made anew for each wallet, because an account may belong to several wallets but only once to
    // each. The views point into w.Members, which does not change during the loop.
    std::set<std::string_view> seen;
    for (const std::string& m : w.Members) {
      if (auto s = CheckAccountAddress(m); !s) {
        return core::Fail(core::Error::WrapText("wallet " + w.WalletId + ": invalid member address " +
                                                    core::Quote(m) + ": " + s.error().Text(),
                                                s.error()));
      }
      if (!seen.insert(m).second) {
        return core::Fail("wallet " + w.WalletId + ": duplicate member " + m);
      }
      // Repeats within a wallet were refused just above, so this counts wallets and not mentions.
      ++per_member[m];
    }
    if (auto s = ValidateThreshold(w.Threshold, n); !s) {
      return core::Fail(core::Error::Wrap("wallet " + w.WalletId, s.error()));
    }
  }
  // All offenders are gathered, but the error names just the first in text order, which keeps the
  // message the same for the same state. A count of 32 passes and 33 does not.
  std::vector<std::string> over;
  for (const auto& [member, count] : per_member) {
    if (count > kMaxWalletsPerMember) {
      over.push_back("member " + member + " (" + std::to_string(count) + " wallets)");
    }
  }
  if (!over.empty()) {
    std::sort(over.begin(), over.end());
    return core::Fail("genesis puts an account in more wallets than the per-member cap of " +
                      std::to_string(kMaxWalletsPerMember) + ": " + over.front());
  }
  return {};
}

// Expects the wallets to have passed ValidateWallets: emplace keeps the first of two equal ids, so
// a duplicate would go unnoticed here. The map and the id set hold views and pointers into the
// state, which must stay unchanged while they are in use.
core::Status ValidateProposals(const v1::GenesisState& state) {
  std::map<std::string_view, const v1::Wallet*> wallets;
  for (const v1::Wallet& w : state.Wallets) wallets.emplace(w.WalletId, &w);
  std::set<std::string_view> ids;
  for (size_t k = 0; k < state.Proposals.size(); ++k) {
    const v1::Proposal& p = state.Proposals[k];
    if (p.ProposalId.empty()) {
      return core::Fail("proposal " + std::to_string(k) + ": empty proposal_id");
    }
    if (!ids.insert(p.ProposalId).second) {
      return core::Fail("proposal " + std::to_string(k) + ": duplicate proposal_id " + p.ProposalId);
    }
    if (!IsKnownStatus(p.Status)) {
      return core::Fail("proposal " + p.ProposalId + ": unknown status " + core::Quote(p.Status));
    }
    auto it = wallets.find(p.WalletId);
    if (it == wallets.end()) {
      return core::Fail("proposal " + p.ProposalId + ": references wallet " +
                        core::Quote(p.WalletId) + " not present in genesis");
    }
    const std::vector<std::string>& members = it->second->Members;
    // An empty proposer is let through at this point; for a pending proposal the test below then
    // asks for a first approval instead.
    if (!p.Proposer.empty() && !Contains(members, p.Proposer)) {
      return core::Fail("proposal " + p.ProposalId + ": proposer " + p.Proposer +
                        " is not a member of wallet " + p.WalletId);
    }
    // Executed and cancelled proposals are done at this point, so their approvals may name
    // accounts that are not members of the wallet.
    if (p.Status != kStatusPending) continue;
    // Looks at the first approval alone: with no proposer, both an empty list and a list starting
    // with "" are refused.
    if (p.Proposer.empty() && (p.Approvals.empty() || p.Approvals.front().empty())) {
      return core::Fail("proposal " + p.ProposalId +
                        ": pending proposal has neither a proposer nor an approval; nobody could "
                        "cancel it and its nonce slot would stay occupied");
    }
    // With a proposer set the list may be empty and the loop does nothing. An empty entry fails
    // here too, since no checked member address is empty.
    for (const std::string& a : p.Approvals) {
      if (!Contains(members, a)) {
        return core::Fail("proposal " + p.ProposalId + ": approval " + a +
                          " is not a member of wallet " + p.WalletId +
                          "; the pending proposal could neither be executed nor cancelled");
      }
    }
  }
  return {};
}

}  // namespace

core::Status Validate(const v1::GenesisState& state) {
  // The parameters go first, so the member limit used for the wallets is known to be positive.
  RETURN_IF_ERROR(Validate(state.Params));
  RETURN_IF_ERROR(ValidateWallets(state));
  return ValidateProposals(state);
}

}  // namespace zelk::multisig
