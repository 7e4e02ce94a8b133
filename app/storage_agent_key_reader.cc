/*
 * Copies an agent key record into the storage keeper's own view type and leaves permission
 * matching to the agent key module.
 */
#include "app/storage_agent_key_reader.h"

#include "x/agentkey/types/permissions.h"

namespace zelk::app {

storage::keeper::Found<storage::keeper::AgentKeyView> StorageAgentKeyReader::GetKey(
    chain::Context& ctx, std::string_view address) {
  auto key = keys_.FindKey(ctx, address);
  // The outer test catches a failed read, the inner one an unknown address.
  if (!key || !*key) return {};
  const agentkey::v1::AgentKey& k = **key;
  storage::keeper::AgentKeyView view;
  view.master = k.Master;
  view.status = k.Status;
  view.expires_at_unix = k.ExpiresAtUnix;
  // Only the presence of a wrapped key crosses over, not its bytes; an empty field means no grant.
  view.has_data_grant = !k.WrappedDataKey.empty();
  view.data_scope = k.DataScope;
  view.permissions = k.Permissions;
  return {std::move(view), true};
}

bool StorageAgentKeyReader::HasPermissionForIntent(std::span<const std::string> permissions,
                                                   std::string_view name,
                                                   std::string_view intent_id) const {
  return agentkey::HasPermissionForIntent(permissions, name, intent_id);
}

}  // namespace zelk::app
