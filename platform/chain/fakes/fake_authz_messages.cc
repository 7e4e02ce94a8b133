// The authorization-grant fake's message handler: MsgExec (fake_authz_keeper.h).
#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/fakes/fake_authz_keeper.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/chain/signer_run.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"

namespace zelk::chain::fakes {
namespace {

namespace apb = cosmos::authz::v1beta1;

// Used both for a missing grant and for an expired one, so the grantee sees the same error in
// either case.
core::Error NoGrant(const AccAddress& granter, const AccAddress& grantee, std::string_view url) {
  return kErrNoAuthorizationFound.Wrap(
      "failed to get grant with given granter: " + encoding::AccountAddressToBech32(granter) +
      ", grantee: " + encoding::AccountAddressToBech32(grantee) + " & msgType: " +
      std::string(url));
}

}  // namespace

core::Result<apb::MsgExecResponse> FakeAuthzKeeper::Exec(const proto::CallContext& call,
                                                         const apb::MsgExec& msg) {
  Context& ctx = UnwrapContext(call);
  auto grantee = encoding::AccountAddressFromBech32(msg.Grantee);
  if (!grantee) {
    return core::Fail(kErrInvalidAddress.Wrap("invalid grantee address: " + grantee.error().Text()));
  }
  if (msg.Msgs.empty()) return core::Fail(kErrInvalidRequest.Wrap("messages cannot be empty"));
  if (router_ == nullptr) return core::Fail("the authorization service has no message router");
  // Inner messages write to this branch, and an early return skips Write. If the third of three
  // messages fails, the effects of the first two are dropped, including any grants they used up.
  auto branch = ctx.Branch();
  apb::MsgExecResponse out;
  for (const zelk::wkt::Any& any : msg.Msgs) {
    // All messages share the branch, so a later one sees what earlier ones wrote: a grant deleted
    // by the first is gone for the second.
    ASSIGN_OR_RETURN(core::Bytes result, ExecOne(branch->Ctx(), *grantee, any));
    out.Results.push_back(std::move(result));
  }
  branch->Write();
  return out;
}

core::Result<core::Bytes> FakeAuthzKeeper::ExecOne(Context& ctx, const AccAddress& grantee,
                                                   const zelk::wkt::Any& any) {
  // Bounded: an executed message never executes others in turn.
  if (any.TypeUrl == proto::TypeUrl(apb::MsgExec::kFullName)) {
    return core::Fail(kErrUnauthorized.Wrap("a MsgExec cannot execute another MsgExec"));
  }
  ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> inner,
                   UnpackAny(registry_, any, kMsgInterface));
  ASSIGN_OR_RETURN(std::vector<core::Bytes> signers, MessageSigners(*inner));
  // The length test also guards the copy below, which writes into a fixed-size address.
  if (signers.size() != 1 || signers[0].size() != AccAddress{}.size()) {
    return core::Fail(
        kErrInvalidRequest.Wrap("authorization can be given to msg with only one signer"));
  }
  AccAddress granter{};
  std::copy(signers[0].begin(), signers[0].end(), granter.begin());
  if (granter != grantee) {
    ASSIGN_OR_RETURN(auto grants, GetAuthorizations(ctx, grantee, granter));
    std::unique_ptr<proto::Message> grant;
    for (auto& g : grants) {
      // An authorization whose message type cannot be determined is skipped, not treated as a
      // failure.
      auto url = AuthorizationMsgTypeUrl(*g);
      if (url && *url == any.TypeUrl) grant = std::move(g);
    }
    if (grant == nullptr) return core::Fail(NoGrant(granter, grantee, any.TypeUrl));
    // The listed authorizations do not carry their expiration, so it is read separately. It is
    // also handed back to SaveGrant below, which keeps an update from extending the grant.
    ASSIGN_OR_RETURN(std::optional<int64_t> expiration,
                     GrantExpiration(ctx, grantee, granter, any.TypeUrl));
    if (expiration && *expiration < ctx.BlockTime()) {
      return core::Fail(NoGrant(granter, grantee, any.TypeUrl));
    }
    ASSIGN_OR_RETURN(AuthorizationAccept accepted, AcceptAuthorization(ctx, *grant, *inner));
    // The grant is settled before the message runs; if the run then fails, Exec discards the
    // branch and with it this change. Removal wins over an update, and with neither the grant
    // stays as it was.
    if (accepted.remove) {
      RETURN_IF_ERROR(DeleteGrant(ctx, grantee, granter, any.TypeUrl));
    } else if (accepted.updated != nullptr) {
      RETURN_IF_ERROR(SaveGrant(ctx, grantee, granter, *accepted.updated, expiration));
    }
  }
  auto ran = router_->RunAsSigner(ctx, granter, *inner);
  if (!ran) return core::Fail(ran.error().cause);
  // A message without a response still yields an entry, so Results lines up with Msgs by position.
  if (ran->response == nullptr) return core::Bytes();
  return ran->response->Marshal();
}

}  // namespace zelk::chain::fakes
