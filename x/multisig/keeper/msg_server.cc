/*
 * Changes multisig wallets and their proposals in answer to messages, checking a message before
 * writing through the keeper. The wallet's Nonce ties the handlers together: Propose derives the
 * proposal id from it, Execute demands that it has not moved since, and Execute and a completed
 * Cancel both raise it, which makes room for the next proposal. Approve, Execute and Cancel start
 * from LoadPending, which hands them copies, so a change lasts once it goes back through
 * SetProposal or SetWallet. Approve just records votes: reaching the threshold runs nothing until
 * Execute is called.
 */
#include "x/multisig/keeper/msg_server.h"

#include <algorithm>
#include <set>

#include "platform/chain/context.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/multisig/types/errors.h"
#include "x/multisig/types/names.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {
namespace {

// Exact, case-sensitive match by linear scan. It serves both the membership checks and the tests
// that keep a vote from being listed twice.
bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The proposer, else the first approval (proposals carried in from genesis), else "".
std::string proposalProposer(const v1::Proposal& p) {
  if (!p.Proposer.empty()) return p.Proposer;
  if (!p.Approvals.empty()) return p.Approvals.front();
  return "";
}

}  // namespace

// Checks run from the proposal to its wallet, since the wallet id is known from the stored
// proposal alone. A proposal that is executed or cancelled is refused before its wallet is read,
// so those two states are final for the handlers that start here.
core::Result<MsgServer::PendingProposal> MsgServer::LoadPending(
    chain::Context& ctx, std::string_view proposal_id) const {
  ASSIGN_OR_RETURN(std::optional<v1::Proposal> p, k_.GetProposal(ctx, proposal_id));
  if (!p) return Refuse(kErrInvalidRequest, "proposal not found");
  if (p->Status != kStatusPending) return Refuse(kErrProposalNotPending);
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, k_.GetWallet(ctx, p->WalletId));
  if (!w) return Refuse(kErrWalletNotFound);
  return PendingProposal{std::move(*p), std::move(*w)};
}

core::Result<v1::MsgCreateWalletResponse> MsgServer::CreateWallet(const proto::CallContext& call,
                                                                  const v1::MsgCreateWallet& m) {
  chain::Context& ctx = chain::UnwrapContext(call);
  if (!CheckAccountAddress(m.Creator)) return Refuse(kErrInvalidRequest, "invalid creator");
  if (m.WalletId.empty() || m.Members.empty()) {
    return Refuse(kErrInvalidRequest, "wallet_id and members are required");
  }
  // Ids in the form of a 0x address are kept apart from labels, so a new wallet cannot take an id
  // from the legacy namespace.
  if (isLegacyAddressID(m.WalletId)) {
    return Refuse(kErrInvalidRequest, "wallet_id " + core::Quote(m.WalletId) +
                                          " is a 0x address, which is the legacy namespace; "
                                          "pick a label");
  }
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> existing, k_.GetWallet(ctx, m.WalletId));
  if (existing) return Refuse(kErrInvalidRequest, "wallet_id already exists");
  ASSIGN_OR_RETURN(v1::Params params, k_.GetParams(ctx));
  if (m.Members.size() > params.MaxMembers) return Refuse(kErrInvalidRequest, "too many members");
  // The views point into m.Members, which outlives the set, so no member text is copied.
  std::set<std::string_view> seen;
  for (const std::string& member : m.Members) {
    if (!CheckAccountAddress(member)) return Refuse(kErrInvalidRequest, "invalid member " + member);
    if (!seen.insert(member).second) {
      return Refuse(kErrInvalidRequest, "duplicate member " + member);
    }
  }
  // With three members, thresholds 1 to 3 pass while 0 and 4 are refused. Zero would let a
  // proposal run without approvals, and 4 could not be reached because a member is listed once.
  if (m.Threshold == 0 || m.Threshold > m.Members.size()) {
    return Refuse(kErrInvalidRequest, "threshold must be within [1, len(members)]");
  }
  // Sorting a copy makes the stored record independent of the order in the message. It also fixes
  // which member is named first when several are over the per-member cap below.
  std::vector<std::string> members = m.Members;
  std::sort(members.begin(), members.end());
  const std::string address = DeriveAddressText(m.WalletId);
  // The address comes from the wallet id, yet it is checked separately: the address index holds
  // one wallet id per address, and a second wallet there would replace the first one's entry.
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> at, k_.WalletByAddress(ctx, address));
  if (at) return Refuse(kErrInvalidRequest, "wallet address " + address + " already exists");
  ASSIGN_OR_RETURN(int64_t count, k_.CountWallets(ctx));
  // The count is taken before the new wallet is stored, hence >=: with kMaxWallets - 1 wallets one
  // more fits, and with kMaxWallets none does.
  if (count >= kMaxWallets) {
    return Refuse(kErrTooManyWallets,
                  "registry holds the maximum of " + std::to_string(kMaxWallets) + " wallets");
  }
  // The creator is not counted here unless also listed as a member, because the cap follows the
  // member index.
  for (const std::string& member : members) {
    ASSIGN_OR_RETURN(int64_t n, k_.CountWalletsByMember(ctx, member));
    if (n >= kMaxWalletsPerMember) {
      return Refuse(kErrTooManyWallets, "member " + member + " already belongs to " +
                                            std::to_string(kMaxWalletsPerMember) + " wallets");
    }
  }
  v1::Wallet w;
  w.WalletId = m.WalletId;
  w.Address = address;
  w.Creator = m.Creator;
  w.Members = std::move(members);
  w.Threshold = m.Threshold;
  w.CreatedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(k_.SetWallet(ctx, w));
  ctx.EventManager().Emit(chain::Event{std::string(kEventCreateWallet), {}}
                              .Add("wallet_id", w.WalletId)
                              .Add("address", w.Address)
                              .Add("threshold", std::to_string(w.Threshold)));
  v1::MsgCreateWalletResponse r;
  r.WalletId = w.WalletId;
  r.Address = w.Address;
  return r;
}

core::Result<v1::MsgProposeResponse> MsgServer::Propose(const proto::CallContext& call,
                                                        const v1::MsgPropose& m) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, k_.GetWallet(ctx, m.WalletId));
  if (!w) return Refuse(kErrWalletNotFound);
  if (!Contains(w->Members, m.Proposer)) return Refuse(kErrNotMember);
  if (m.Messages.empty()) return Refuse(kErrInvalidRequest, "at least one message is required");
  if (static_cast<int64_t>(m.Messages.size()) > kMaxProposalMessages) {
    return Refuse(kErrInvalidRequest, "proposal carries " + std::to_string(m.Messages.size()) +
                                          " messages, above the cap of " +
                                          std::to_string(kMaxProposalMessages));
  }
  // The id depends on the wallet and its current nonce, so a second proposal before the nonce
  // moves gets the same id and is refused below. That is what limits a wallet to one proposal per
  // nonce.
  const std::string id = ProposalID(w->WalletId, w->Nonce);
  ASSIGN_OR_RETURN(std::optional<v1::Proposal> existing, k_.GetProposal(ctx, id));
  if (existing) return Refuse(kErrInvalidRequest, "proposal already exists");
  v1::Proposal p;
  p.ProposalId = id;
  p.WalletId = w->WalletId;
  p.WalletNonce = w->Nonce;
  p.Messages = m.Messages;
  // Proposing counts as the first approval, so a wallet with threshold 1 can go straight to
  // Execute.
  p.Approvals = {m.Proposer};
  p.Status = std::string(kStatusPending);
  p.CreatedAtUnix = ctx.BlockTime();
  p.Proposer = m.Proposer;
  RETURN_IF_ERROR(k_.SetProposal(ctx, p));
  v1::MsgProposeResponse r;
  r.ProposalId = id;
  return r;
}

core::Result<v1::MsgApproveResponse> MsgServer::Approve(const proto::CallContext& call,
                                                        const v1::MsgApprove& m) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(PendingProposal pp, LoadPending(ctx, m.ProposalId));
  if (!Contains(pp.wallet.Members, m.Member)) return Refuse(kErrNotMember);
  // A repeated approval leaves the list as it was and still succeeds, returning the current tally.
  // Execute compares the list's size with the threshold, so a duplicate entry would count one
  // member twice.
  if (!Contains(pp.proposal.Approvals, m.Member)) pp.proposal.Approvals.push_back(m.Member);
  RETURN_IF_ERROR(k_.SetProposal(ctx, pp.proposal));
  v1::MsgApproveResponse r;
  r.ProposalId = pp.proposal.ProposalId;
  r.Approvals = static_cast<uint32_t>(pp.proposal.Approvals.size());
  r.Threshold = pp.wallet.Threshold;
  return r;
}

core::Result<v1::MsgExecuteResponse> MsgServer::Execute(const proto::CallContext& call,
                                                        const v1::MsgExecute& m) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(PendingProposal pp, LoadPending(ctx, m.ProposalId));
  // With a threshold of 2, one approval is refused (1 < 2) and two go through.
  if (pp.proposal.Approvals.size() < pp.wallet.Threshold) return Refuse(kErrNotEnoughApprovals);
  // A proposal is bound to the nonce it was made at; once the wallet has moved on, its approvals
  // no longer permit execution.
  if (pp.wallet.Nonce != pp.proposal.WalletNonce) return Refuse(kErrNonceMovedOn);
  // A failure returns before the status and nonce are written, and the inner error's text is kept
  // as the detail of the refusal.
  if (auto s = k_.ExecuteMessages(ctx, pp.wallet, pp.proposal.Messages); !s) {
    return Refuse(kErrInvalidRequest, "execute: " + s.error().Text());
  }
  pp.proposal.Status = std::string(kStatusExecuted);
  pp.proposal.ExecutedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(k_.SetProposal(ctx, pp.proposal));
  // Raising the nonce gives the next proposal a fresh id, while the executed one stays stored
  // under its own.
  pp.wallet.Nonce += 1;
  RETURN_IF_ERROR(k_.SetWallet(ctx, pp.wallet));
  ctx.EventManager().Emit(chain::Event{std::string(kEventExecute), {}}
                              .Add("proposal_id", pp.proposal.ProposalId)
                              .Add("wallet_id", pp.wallet.WalletId));
  v1::MsgExecuteResponse r;
  r.ProposalId = pp.proposal.ProposalId;
  r.Status = std::string(kStatusExecuted);
  return r;
}

core::Result<v1::MsgCancelResponse> MsgServer::Cancel(const proto::CallContext& call,
                                                      const v1::MsgCancel& m) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(PendingProposal pp, LoadPending(ctx, m.ProposalId));
  v1::Proposal& p = pp.proposal;
  v1::Wallet& w = pp.wallet;
  if (!Contains(w.Members, m.Member)) return Refuse(kErrNotMember);
  v1::MsgCancelResponse r;
  r.ProposalId = p.ProposalId;
  // A proposal holding the wallet's current slot past its expiry gives way to any member.
  const bool stale = p.WalletNonce == w.Nonce &&
                     ctx.BlockTime() - p.CreatedAtUnix >= kStaleProposalSeconds;
  // The originator and the stale case skip voting altogether. Otherwise, with a threshold of 2,
  // the first member's vote leaves the proposal pending (1 < 2) and a second member's vote falls
  // through to the cancellation below.
  if (m.Member != proposalProposer(p) && !stale) {
    // A repeated vote writes nothing and emits no event, but the tally is still compared with the
    // threshold.
    if (!Contains(p.CancelApprovals, m.Member)) {
      p.CancelApprovals.push_back(m.Member);
      RETURN_IF_ERROR(k_.SetProposal(ctx, p));
      ctx.EventManager().Emit(chain::Event{std::string(kEventCancelVote), {}}
                                  .Add("proposal_id", p.ProposalId)
                                  .Add("member", m.Member)
                                  .Add("approvals", std::to_string(p.CancelApprovals.size()))
                                  .Add("threshold", std::to_string(w.Threshold)));
    }
    if (p.CancelApprovals.size() < w.Threshold) {
      r.Status = std::string(kStatusPending);
      return r;
    }
  }
  p.Status = std::string(kStatusCancelled);
  RETURN_IF_ERROR(k_.SetProposal(ctx, p));
  // The nonce moves here as well, because the cancelled record keeps its id and would otherwise
  // block Propose at this nonce.
  w.Nonce += 1;
  RETURN_IF_ERROR(k_.SetWallet(ctx, w));
  r.Status = std::string(kStatusCancelled);
  return r;
}

}  // namespace zelk::multisig
