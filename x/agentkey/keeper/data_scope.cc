/*
 * Sorts messages by their type URL to answer two separate questions. dataScopeTarget gives a
 * message its class, and checkDataScope turns that class and the key's permissions into a verdict.
 * publishScopeIntents looks at no key: it returns the affected intents as hex strings. The two
 * message types it handles are not classed by dataScopeTarget, so checkDataScope passes them
 * without judging their intents.
 */
#include "x/agentkey/keeper/data_scope.h"

#include <algorithm>
#include <array>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/data_scope_resolver.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"
#include "x/agentkey/types/permissions.h"

namespace zelk::agentkey {
namespace {

constexpr std::string_view kPutKeyEnvelope = "/zelk.storage.MsgPutKeyEnvelope";
constexpr std::string_view kRevokeShare = "/zelk.storage.MsgRevokeShare";
constexpr std::string_view kAppendRecord = "/zelk.storage.MsgAppendRecord";
// A URL that neither this list nor dataScopeTarget names passes checkDataScope, so a message to be
// barred has to be added here, with the array size raised.
constexpr std::array<std::string_view, 6> kClosed = {
    "/zelk.storage.MsgCreateIntent",   "/zelk.storage.MsgCreateCollection",
    "/zelk.storage.MsgRemoveRecord",   "/zelk.storage.MsgRenewDeal",
    "/zelk.storage.MsgTerminateDeal",  "/zelk.storage.MsgTransferIntent"};

}  // namespace

ScopeTarget dataScopeTarget(const proto::Message& msg) {
  const std::string url = TypeUrlOf(msg);
  if (url == kAppendRecord) {
    return {ScopeClass::kExactIntent,
            std::string(kIntentScopePrefix) + core::HexEncode(BytesField(msg, "intent_id"))};
  }
  if (std::find(kClosed.begin(), kClosed.end(), url) != kClosed.end()) {
    return {ScopeClass::kClosed, ""};
  }
  return {};
}

// An empty optional means the message touches no read keys, which is different from an empty list
// returned by the resolver.
core::Result<std::optional<std::vector<std::string>>> publishScopeIntents(
    chain::Context& ctx, const proto::Message& msg) {
  using List = std::optional<std::vector<std::string>>;
  const std::string url = TypeUrlOf(msg);
  if (url == kPutKeyEnvelope) {
    core::ByteView id = BytesField(msg, "intent_id");
    if (id.size() != 32) {
      return FailWith(kErrInvalidRequest, "key envelope payload has a malformed intent_id");
    }
    return List(std::vector<std::string>{core::HexEncode(id)});
  }
  if (url == kRevokeShare) {
    core::ByteView id = BytesField(msg, "share_id");
    if (id.size() != 32) {
      return FailWith(kErrInvalidRequest, "share revocation payload has a malformed share_id");
    }
    DataScopeResolver* resolver = GetDataScopeResolver();
    // Only a revocation needs the resolver, because the message names a share and not its intents;
    // an envelope is handled without one.
    if (resolver == nullptr) return FailWith(kErrInvalidRequest, "data scope is not wired");
    ASSIGN_OR_RETURN(std::vector<std::string> intents,
                     resolver->ShareIntents(ctx, core::HexEncode(id)));
    return List(std::move(intents));
  }
  return List();
}

core::Status checkDataScope(const proto::Message& msg, const v1::AgentKey& key) {
  if (key.DataScope.empty()) return {};
  const ScopeTarget t = dataScopeTarget(msg);
  switch (t.cls) {
    case ScopeClass::kNotConcerned:
      return {};
    case ScopeClass::kExactIntent: {
      // The whole string is compared, so the bare permission name, or the permission for another
      // intent, does not count.
      const std::string wanted = std::string(kPermManageData) + ":" + t.target;
      if (std::find(key.Permissions.begin(), key.Permissions.end(), wanted) !=
          key.Permissions.end()) {
        return {};
      }
      return FailWith(kErrPermissionDenied,
                      "a collection-scoped agent key needs an exact intent permission to append "
                      "records");
    }
    case ScopeClass::kClosed:
      return FailWith(kErrPermissionDenied,
                      "collection scope is not available to scoped agent keys");
  }
  return {};
}

}  // namespace zelk::agentkey
