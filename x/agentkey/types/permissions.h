// Agent key permissions.
//
// entry      := name | name ":" scope
// name       := "write_data" | "manage_data" | "transfer_funds" | "share_data"
// scope      := 1 to 128 bytes, cut at the entry's first ":" (it may hold further colons)
// No trimming and no case change; names and scopes compare byte for byte. An unscoped entry
// grants its permission for every scope.
//
// Intent scope of a message: "intent_" followed by its intent_id in lower-case hex ("intent_"
// alone for an empty id), for the message types whose table row takes it; empty otherwise.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::agentkey {

inline constexpr std::string_view kPermWriteData = "write_data";
inline constexpr std::string_view kPermManageData = "manage_data";
inline constexpr std::string_view kPermTransferFunds = "transfer_funds";
inline constexpr std::string_view kPermShareData = "share_data";

inline constexpr size_t kMaxScopeLength = 128;
inline constexpr std::string_view kIntentScopePrefix = "intent_";

struct SplitEntry {
  std::string_view name;
  std::string_view scope;  // empty when unscoped
};

// The entry's name and scope, or nothing when it breaks the grammar.
std::optional<SplitEntry> SplitPermission(std::string_view entry);

// True when a valid entry of `name` is unscoped or has exactly `scope`. An empty `scope` is
// matched by unscoped entries only. The scope is compared as given.
bool HasPermissionForIntent(std::span<const std::string> permissions, std::string_view name,
                            std::string_view scope);

// Entries in order, first failure wins, each error 1201 "invalid request" behind:
//   "unknown permission <entry>", "duplicate permission <entry>" (the whole text again),
//   then "share_data requires manage_data" when some entry is share_data and none manage_data.
// The number of entries is not checked here.
core::Status ValidatePermissionSet(std::span<const std::string> permissions);

// The permission that a message type needs, or nothing when the type is not grantable.
std::optional<std::string_view> MessagePermission(std::string_view type_url);
std::optional<std::string_view> MessagePermission(const proto::Message& msg);

// The type URLs that a permission list grants, by permission group in table order.
std::vector<std::string> GrantableMessageTypes(std::span<const std::string> permissions);

// The message's intent scope (see above).
std::string IntentScopeOf(const proto::Message& msg);

// Errors 1205 "agent key lacks permission" behind:
//   "message type not grantable to agent keys: <type URL>"
//   "missing <permission> for <type URL>"
core::Status AuthorizeMessage(std::span<const std::string> permissions, const proto::Message& msg);

// The one written form of an intent scope: "intent_" and lower-case hex. Accepts the id with
// or without "intent_", with or without "0x"/"0X", hex of either case, blanks around it
// ignored; any other text is returned unchanged.
std::string NormalizeIntentScope(std::string_view text);

// HasPermissionForIntent with both the wanted scope and every entry's scope normalised by
// NormalizeIntentScope first, so that one intent matches however its id is written.
bool HasPermissionForIntentId(std::span<const std::string> permissions, std::string_view name,
                              std::string_view intent_id);

}  // namespace zelk::agentkey
