/*
 * Plugs the storage keeper into the agent key module's global slots and its spend registry. The
 * slots hold plain pointers to this object, whereas the registered rules hold weak references to
 * the keeper it shares out, so the two are undone differently: the destructor clears the slots,
 * and the rules notice by themselves that the keeper is gone. The hook methods forward to free
 * functions of the storage keeper and convert types where the two modules differ.
 */
#include "app/storage_agent_hooks.h"

#include "platform/chain/context.h"
#include "x/agentkey/types/errors.h"
#include "x/storage/keeper/service/agent_hooks/data_scope_hooks.h"
#include "x/storage/keeper/service/agent_hooks/session_gas_hooks.h"
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"
#include "x/storage/keeper/service/agent_hooks/upload_session_hooks.h"

namespace zelk::app {

namespace {

namespace sk = storage::keeper;

// The agent key module's upload-session slot hands the context over as const, while every
// keeper read goes through the context's metered store. The context is the caller's own
// mutable transaction context (the delegated spending check holds it by non-const reference),
// and these reads change nothing but the gas meter the context refers to.
chain::Context& Reading(const chain::Context& ctx) { return const_cast<chain::Context&>(ctx); }

}  // namespace

// The object takes its own keeper and is its only lasting owner; a spend rule shares it just while
// it runs.
StorageAgentHooks::StorageAgentHooks(sk::Keeper keeper)
    : keeper_(std::make_shared<const sk::Keeper>(std::move(keeper))) {}

StorageAgentHooks::~StorageAgentHooks() {
  // Each slot is compared with this object first, so that destroying old hooks does not empty a
  // slot that newer ones have since taken over.
  if (agentkey::GetDataScopeResolver() == this) agentkey::SetDataScopeResolver(nullptr);
  if (agentkey::GetUploadSessionAuthorizer() == this) agentkey::SetUploadSessionAuthorizer(nullptr);
  if (agentkey::GetSessionGasRevoker() == this) agentkey::SetSessionGasRevoker(nullptr);
}

void StorageAgentHooks::Install() {
  agentkey::SetDataScopeResolver(this);
  agentkey::SetUploadSessionAuthorizer(this);
  agentkey::SetSessionGasRevoker(this);
}

core::Status StorageAgentHooks::RegisterStorageSpendRules(agentkey::SpendRegistry& registry) const {
  const std::weak_ptr<const sk::Keeper> weak = keeper_;
  for (const sk::SpendRule& rule : sk::StorageSpendRules()) {
    // The extractor may outlive these hooks inside the registry. Capturing the shared pointer
    // itself would keep the keeper alive there, past the services it refers to.
    agentkey::SpendExtractor extractor =
        [weak, fn = rule.fn](chain::Context& ctx,
                             const proto::Message& msg) -> core::Result<chain::Int> {
      // The locked pointer keeps the keeper in existence until the rule has returned.
      std::shared_ptr<const sk::Keeper> keeper = weak.lock();
      if (!keeper) return core::Fail("storage keeper is not wired");
      return fn(*keeper, ctx, msg);
    };
    core::Status s = registry.Register(sk::kSpendRuleOwner, rule.type_url, std::move(extractor));
    // Rules registered before a refusal stay in the registry: if the third is refused for a
    // foreign type URL, the first two remain and the later ones are not tried.
    if (!s && !s.error().Is(agentkey::ErrorKindOf(agentkey::kErrSpendRegistrySealed))) return s;
  }
  return {};
}

agentkey::IntentScopeAnswer StorageAgentHooks::IntentScope(chain::Context& ctx,
                                                           std::string_view intent_id) {
  sk::IntentScopeAnswer a = sk::IntentScope(*keeper_, ctx, intent_id);
  return agentkey::IntentScopeAnswer{std::move(a.owner), std::move(a.collection), a.found};
}

core::Result<std::vector<std::string>> StorageAgentHooks::ShareIntents(chain::Context& ctx,
                                                                       std::string_view share_id) {
  return sk::ShareIntents(*keeper_, ctx, share_id);
}

core::Result<std::string> StorageAgentHooks::ResolveUploadSession(const chain::Context& ctx,
                                                                  const proto::Message& msg) {
  return sk::ResolveUploadSession(*keeper_, Reading(ctx), &msg);
}

core::Status StorageAgentHooks::AuthorizeUploadSession(const chain::Context& ctx,
                                                       std::string_view session_ref,
                                                       std::string_view master,
                                                       std::string_view agent_address) {
  return sk::AuthorizeUploadSession(*keeper_, Reading(ctx), session_ref, master, agent_address);
}

core::Result<bool> StorageAgentHooks::UploadSessionChargesAllowance(
    const chain::Context& ctx, std::string_view session_ref) {
  return sk::UploadSessionChargesAllowance(*keeper_, Reading(ctx), session_ref);
}

core::Result<uint64_t> StorageAgentHooks::RevokeSessionGasGrants(chain::Context& ctx,
                                                                 std::string_view agent_address) {
  sk::SessionGasRevocation r = sk::RevokeSessionGasGrantsForAgent(*keeper_, ctx, agent_address);
  // The keeper reports a status beside its count; on failure only the error is passed on and the
  // count is dropped.
  if (!r.status) return std::unexpected(r.status.error());
  return r.revoked;
}

}  // namespace zelk::app
