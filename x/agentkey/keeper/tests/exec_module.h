// A test module that executes messages for their signers under the grantee's authorizations,
// as the authorization-grant service's execution does: for each message it finds the grant
// from the message's signer to the grantee for the message's type, asks a ZelkSpendAuthorization
// to accept it (agentkey::Accept), then runs the message as the granter through the router's
// signer path (its events stay in the transaction's).
// Failures: "authorization not found" (authz 2) behind the type URL; Accept's refusal; the
// handler's.
#pragma once

#include "platform/chain/authz_keeper.h"
#include "platform/chain/module.h"
#include "proto/zelk/agentkeytest/exec.zpb.h"

namespace zelk::agentkey::testing {

class ExecModule final : public chain::Module, public agentkeytest::MsgServer {
 public:
  explicit ExecModule(chain::AuthzKeeper& authz) : authz_(authz) {}

  std::string_view Name() const override { return "agentkeytest"; }
  core::Status RegisterInterfaces(chain::Registries& registries) override;
  core::Status RegisterServices(chain::MsgServiceRouter& msgs,
                                chain::GrpcQueryRouter& queries) override;

  core::Result<agentkeytest::MsgExecResponse> Exec(const proto::CallContext& call,
                                                   const agentkeytest::MsgExec& msg) override;

 private:
  chain::AuthzKeeper& authz_;
  const chain::MsgServiceRouter* router_ = nullptr;
  const chain::InterfaceRegistry* interfaces_ = nullptr;
};

}  // namespace zelk::agentkey::testing
