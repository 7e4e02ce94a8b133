/*
 * Finds an account whose fee allowance covers an agent key's transaction, and spends such an
 * allowance. AgentFeeGranter gathers candidates from the state, session gas accounts first and the
 * key's master last, and tests each with the fee-grant service on a branch that is then dropped.
 * UseFeeGrant makes the same service call on the caller's own context, so there the spend counts.
 */
#include "testing/fakenet/node/fee_granter.h"

#include <memory>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/interface_registry.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/service/agent_hooks/upload_session_hooks.h"

namespace zelk::fakenet {
namespace {

// The gas accounts of the upload sessions `inner` draws on, in message order.
std::vector<chain::AccAddress> SessionGasAccounts(app::ZelkApp& app, chain::Context& ctx,
                                                  std::span<const zelk::wkt::Any> inner) {
  std::vector<chain::AccAddress> out;
  if (app.Storage() == nullptr) return out;
  const storage::keeper::Keeper& keeper = app.Storage()->keeper();
  for (const zelk::wkt::Any& any : inner) {
    auto msg = chain::UnpackAny(app.App().GetRegistries().Interfaces(), any, chain::kMsgInterface);
    // A message that does not unpack, resolves to no session or whose session lookup fails is
    // passed over: it adds no candidate and does not stop the search.
    if (!msg) continue;
    auto ref = storage::keeper::ResolveUploadSession(keeper, ctx, msg->get());
    if (!ref || ref->empty()) continue;
    auto session = storage::keeper::requireAgentSession(keeper, ctx, *ref);
    if (!session) continue;
    const chain::AccAddress gas(session->session.GasAccount);
    if (gas != chain::AccAddress{}) out.push_back(gas);
  }
  return out;
}

}  // namespace

std::optional<chain::AccAddress> AgentFeeGranter(app::ZelkApp& app, const chain::Context& ctx,
                                                 const chain::AccAddress& agent,
                                                 std::span<const zelk::wkt::Any> inner,
                                                 const chain::Coins& fee) {
  // The lookups take a mutable context while ctx is const, so they run on a branch of it.
  auto branch = ctx.Branch();
  chain::Context& reading = branch->Ctx();
  auto key = app.AgentKey().keeper().FindKey(reading, encoding::AccountAddressToBech32(agent));
  if (!key || !*key) return std::nullopt;
  std::vector<chain::AccAddress> candidates = SessionGasAccounts(app, reading, inner);
  // A master that does not decode leaves just the session accounts to try.
  if (auto master = encoding::AccountAddressFromBech32((*key)->Master))
    candidates.push_back(*master);
  for (const chain::AccAddress& granter : candidates) {
    if (granter == agent) continue;
    // Tried on a branch of its own: the spend is only a test of the allowance.
    auto trial = reading.Branch();
    // Each trial branches from `reading`, not from an earlier trial, so a gas account listed
    // twice, by two messages of one session, is tested against the same allowance both times.
    if (app.FeeGrant().UseGrantedFees(trial->Ctx(), granter, agent, fee)) return granter;
  }
  return std::nullopt;
}

core::Status UseFeeGrant(app::ZelkApp& app, chain::Context& ctx, const chain::AccAddress& granter,
                         const chain::AccAddress& grantee, const chain::Coins& fee) {
  auto used = app.FeeGrant().UseGrantedFees(ctx, granter, grantee, fee);
  if (used) return {};
  return core::Fail(core::Error::Wrap(encoding::AccountAddressToBech32(granter) +
                                          " does not allow to pay fees for " +
                                          encoding::AccountAddressToBech32(grantee),
                                      used.error()));
}

}  // namespace zelk::fakenet
