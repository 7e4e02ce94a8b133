// The storage keeper as the agent key module reaches it: its three hook slots (data scope,
// upload sessions, session gas revocation) and the storage spend rules in the spend registry.
//
// StorageAgentHooks holds the application's storage keeper. Install() fills the slots with it;
// the destructor empties every slot that still holds it, so a slot never points at a keeper
// whose services are gone. The spend rules registered by RegisterStorageSpendRules reach the
// keeper through a weak reference: once the hooks are gone, a rule answers "storage keeper is
// not wired" instead of touching a keeper that no longer exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "x/agentkey/types/data_scope_resolver.h"
#include "x/agentkey/types/session_gas_revoker.h"
#include "x/agentkey/types/spend_registry.h"
#include "x/agentkey/types/upload_session.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::app {

class StorageAgentHooks final : public agentkey::DataScopeResolver,
                                public agentkey::UploadSessionAuthorizer,
                                public agentkey::SessionGasRevoker {
 public:
  explicit StorageAgentHooks(storage::keeper::Keeper keeper);
  StorageAgentHooks(const StorageAgentHooks&) = delete;
  StorageAgentHooks& operator=(const StorageAgentHooks&) = delete;
  ~StorageAgentHooks() override;

  // Fills the agent key module's three storage slots with these hooks.
  void Install();

  // Registers the 20 storage spend rules under the owner "storage". A refusal because the
  // registry is sealed is passed over (the rule is not registered); any other refusal (a type
  // URL another module owns, say) is returned and stops the registration there.
  core::Status RegisterStorageSpendRules(agentkey::SpendRegistry& registry) const;

  agentkey::IntentScopeAnswer IntentScope(chain::Context& ctx,
                                          std::string_view intent_id) override;
  core::Result<std::vector<std::string>> ShareIntents(chain::Context& ctx,
                                                      std::string_view share_id) override;

  core::Result<std::string> ResolveUploadSession(const chain::Context& ctx,
                                                 const proto::Message& msg) override;
  core::Status AuthorizeUploadSession(const chain::Context& ctx, std::string_view session_ref,
                                      std::string_view master,
                                      std::string_view agent_address) override;
  core::Result<bool> UploadSessionChargesAllowance(const chain::Context& ctx,
                                                   std::string_view session_ref) override;

  core::Result<uint64_t> RevokeSessionGasGrants(chain::Context& ctx,
                                                std::string_view agent_address) override;

 private:
  std::shared_ptr<const storage::keeper::Keeper> keeper_;
};

}  // namespace zelk::app
