// An authorization-grant service for tests and the local node, keeping grants in its own
// module store (key "authz"):
//   0x01 | granter(20) | grantee(20) | message type URL
//        -> {"type_url","value" (base64 of the authorization's encoding),"expiration" (Unix
//           seconds or null)}
// Authorizations are unpacked through the application's interface registry. Operations that
// can be made to fail: "SaveGrant", "GetAuthorizations", "DeleteGrant".
#pragma once

#include "platform/chain/authz_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/module.h"

namespace zelk::chain::fakes {

class FakeAuthzKeeper final : public AuthzKeeper, public Module {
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

  FailureSwitch& Failures() { return failures_; }

 private:
  const InterfaceRegistry& registry_;
  StoreKey key_{"authz"};
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
