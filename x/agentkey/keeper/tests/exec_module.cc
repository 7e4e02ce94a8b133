/*
 * Runs the messages packed inside one exec message, each on behalf of its own signer, when that
 * signer has granted the type to the grantee. Both registration steps must come before Exec,
 * because they store the interface registry and the router it works with. Messages are handled one
 * at a time from unpacking to execution, so a later one sees what an earlier one changed. The
 * first failure ends the call with an error.
 */
#include "x/agentkey/keeper/tests/exec_module.h"

#include <array>

#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/agentkey/types/message_fields.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::agentkey::testing {

core::Status ExecModule::RegisterInterfaces(chain::Registries& registries) {
  const std::array<chain::Implementation, 1> msgs = {
      chain::ImplementationOf<agentkeytest::MsgExec>()};
  const std::array<chain::Implementation, 1> responses = {
      chain::ImplementationOf<agentkeytest::MsgExecResponse>()};
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(chain::kMsgInterface, msgs));
  RETURN_IF_ERROR(
      registries.Interfaces().RegisterImplementations(chain::kMsgResponseInterface, responses));
  // Kept as a plain pointer for unpacking in Exec, so the registry must outlive this module.
  interfaces_ = &registries.Interfaces();
  return registries.Types().RegisterFile("zelk/agentkeytest/exec.proto",
                                         agentkeytest::ExecProtoFileDescriptor());
}

core::Status ExecModule::RegisterServices(chain::MsgServiceRouter& msgs, chain::GrpcQueryRouter&) {
  router_ = &msgs;
  return msgs.Register(agentkeytest::Msg_ServiceDesc(), static_cast<agentkeytest::MsgServer*>(this));
}

core::Result<agentkeytest::MsgExecResponse> ExecModule::Exec(const proto::CallContext& call,
                                                             const agentkeytest::MsgExec& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(chain::AccAddress grantee, encoding::AccountAddressFromBech32(msg.Grantee));
  for (const zelk::wkt::Any& any : msg.Msgs) {
    ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> inner,
                     chain::UnpackAny(*interfaces_, any, chain::kMsgInterface));
    // The router knows which fields of a type name its signers. Only the first is used, and its
    // address becomes the granter.
    const std::vector<std::string>* fields = router_->SignerFieldsOf(any.TypeUrl);
    if (fields == nullptr || fields->empty()) return core::Fail("no signer for " + any.TypeUrl);
    ASSIGN_OR_RETURN(chain::AccAddress granter,
                     encoding::AccountAddressFromBech32(TextField(*inner, fields->front())));
    // Read anew for each message, since an earlier one may have used up or changed a grant.
    ASSIGN_OR_RETURN(auto grants, authz_.GetAuthorizations(ctx, grantee, granter));
    const proto::Message* grant = nullptr;
    // The chosen pointer borrows from the list, which lives until the end of this iteration. The
    // loop does not stop at a match, so the last one would win.
    for (const auto& g : grants) {
      auto url = chain::AuthorizationMsgTypeUrl(*g);
      if (url && *url == any.TypeUrl) grant = g.get();
    }
    if (grant == nullptr) return core::Fail(chain::kErrNoAuthorizationFound.Wrap(any.TypeUrl));
    // Only a spend authorization is asked to accept. For another kind, the matching type is
    // enough. Acceptance comes before execution, so a refusal keeps the message from running.
    if (const auto* spend = dynamic_cast<const v1::ZelkSpendAuthorization*>(grant)) {
      ASSIGN_OR_RETURN([[maybe_unused]] AcceptResponse accepted, Accept(ctx, *spend, *inner));
    }
    auto ran = router_->RunAsSigner(ctx, granter, *inner);
    // Passes on the handler's own error, without what the router adds around it.
    if (!ran) return core::Fail(ran.error().cause);
  }
  return agentkeytest::MsgExecResponse();
}

}  // namespace zelk::agentkey::testing
