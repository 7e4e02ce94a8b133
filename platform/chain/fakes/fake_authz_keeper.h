// An authorization-grant service for tests and the local node, keeping grants in its own
// module store (key "authz"):
//   0x01 | granter(20) | grantee(20) | message type URL
//        -> {"type_url","value" (base64 of the authorization's encoding),"expiration" (Unix
//           seconds or null)}
// Authorizations are unpacked through the application's interface registry. Operations that
// can be made to fail: "SaveGrant", "GetAuthorizations", "DeleteGrant".
//
// MsgExec (its signer is the grantee) runs its messages in order, on one branch of the
// transaction's context that is written only when all of them succeed. For each message:
// its one signer is the granter (a message naming none or several is refused); a granter that
// is the grantee runs it directly; otherwise the grant from the granter to the grantee for the
// message's type URL must exist and not have expired ("authorization not found" behind which
// grant), its authorization's acceptor (AcceptAuthorization) must accept it, and the grant is
// then deleted or updated as the acceptor says; then the message runs through the router as
// its granter had sent it. A MsgExec inside a MsgExec is refused; an empty one too.
#pragma once

#include "platform/chain/authz_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/module.h"
#include "platform/chain/msg_service_router.h"
#include "proto/cosmos/authz/v1beta1/tx.zpb.h"

namespace zelk::chain::fakes {

class FakeAuthzKeeper final : public AuthzKeeper,
                              public Module,
                              public cosmos::authz::v1beta1::MsgServer {
 public:
  // `registry` must outlive the keeper.
  explicit FakeAuthzKeeper(const InterfaceRegistry& registry) : registry_(registry) {}

  core::Status SaveGrant(Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                         const proto::Message& authorization,
                         std::optional<int64_t> expiration) override;
  core::Result<std::vector<std::unique_ptr<proto::Message>>> GetAuthorizations(
      Context& ctx, const AccAddress& grantee, const AccAddress& granter) override;
  core::Status DeleteGrant(Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                           std::string_view msg_type_url) override;
  // The expiration of one grant (none: no expiry), or "authorization not found".
  core::Result<std::optional<int64_t>> GrantExpiration(Context& ctx, const AccAddress& grantee,
                                                       const AccAddress& granter,
                                                       std::string_view msg_type_url);

  std::string_view Name() const override { return "authz"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;

  core::Result<cosmos::authz::v1beta1::MsgExecResponse> Exec(
      const proto::CallContext& call, const cosmos::authz::v1beta1::MsgExec& msg) override;

  FailureSwitch& Failures() { return failures_; }

 private:
  // One inner message of a MsgExec, run on `ctx` (the MsgExec's branch); its encoded response.
  core::Result<core::Bytes> ExecOne(Context& ctx, const AccAddress& grantee,
                                    const zelk::wkt::Any& any);

  const InterfaceRegistry& registry_;
  const MsgServiceRouter* router_ = nullptr;
  StoreKey key_{"authz"};
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
