/*
 * Parses permission entries and decides from them which messages an agent key may send. Every
 * reading of an entry goes through SplitPermission; ValidatePermissionSet reports an entry it
 * refuses, while the lookups skip it. A static table ties each grantable message type to one
 * permission and says whether the message's intent id narrows it. AuthorizeMessage finds the row,
 * builds the scope and asks HasPermissionForIntent, which compares exactly;
 * HasPermissionForIntentId normalises both sides first.
 */
#include "x/agentkey/types/permissions.h"

#include <array>
#include <cctype>

#include "platform/core/hex.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"

namespace zelk::agentkey {
namespace {

constexpr std::array<std::string_view, 4> kNames = {kPermWriteData, kPermManageData,
                                                    kPermTransferFunds, kPermShareData};

// A message type without a row cannot be sent by an agent key, whatever permissions the key holds.
struct Row {
  std::string_view type_url;
  std::string_view permission;
  // When false, the message has no scope to compare, so only an unscoped entry of the permission
  // covers it.
  bool intent_scoped;
};

// Row order is the order of GrantableMessageTypes.
constexpr std::array<Row, 15> kRows = {{
    {"/zelk.storage.MsgCreateIntent", kPermWriteData, false},
    {"/zelk.storage.MsgBatchCommit", kPermWriteData, true},
    {"/zelk.storage.MsgReassignShards", kPermWriteData, true},
    {"/zelk.storage.MsgFinalizeDeal", kPermWriteData, true},
    {"/zelk.storage.MsgPutKeyEnvelope", kPermWriteData, true},
    {"/zelk.storage.MsgCloseUploadSession", kPermWriteData, false},
    {"/zelk.storage.MsgRenewDeal", kPermManageData, true},
    {"/zelk.storage.MsgTerminateDeal", kPermManageData, true},
    {"/zelk.storage.MsgCreateCollection", kPermManageData, false},
    {"/zelk.storage.MsgAppendRecord", kPermManageData, true},
    {"/zelk.storage.MsgRemoveRecord", kPermManageData, false},
    {"/zelk.storage.MsgTransferIntent", kPermManageData, true},
    {"/zelk.storage.MsgRevokeShare", kPermManageData, false},
    {"/cosmos.bank.v1beta1.MsgSend", kPermTransferFunds, false},
    {"/zelk.agentkey.v1.MsgTransferToken", kPermTransferFunds, false},
}};

// The result points into the constant table, so it stays valid for the life of the program; null
// means the type is not grantable.
const Row* FindRow(std::string_view type_url) {
  for (const Row& r : kRows) {
    if (r.type_url == type_url) return &r;
  }
  return nullptr;
}

bool IsName(std::string_view name) {
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

bool IsHex(std::string_view s) {
  // Whole bytes only: "ab" passes, "abc" does not. Refusing the empty text keeps a bare "intent_"
  // from being read as an id.
  if (s.empty() || s.size() % 2 != 0) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<SplitEntry> SplitPermission(std::string_view entry) {
  size_t colon = entry.find(':');
  // Without a colon, find gives npos and substr takes the whole entry. "write_data:a:b" splits
  // into "write_data" and "a:b". Both views point into the caller's text and must not outlive it.
  std::string_view name = entry.substr(0, colon);
  if (!IsName(name)) return std::nullopt;
  if (colon == std::string_view::npos) return SplitEntry{name, {}};
  std::string_view scope = entry.substr(colon + 1);
  // "write_data:" is refused rather than read as unscoped, which would turn it into a grant for
  // every scope.
  if (scope.empty() || scope.size() > kMaxScopeLength) return std::nullopt;
  return SplitEntry{name, scope};
}

bool HasPermissionForIntent(std::span<const std::string> permissions, std::string_view name,
                            std::string_view scope) {
  for (const std::string& entry : permissions) {
    auto split = SplitPermission(entry);
    // An entry that breaks the grammar is passed over and grants nothing; it does not stop the
    // search, so a later valid entry still counts.
    if (!split || split->name != name) continue;
    if (split->scope.empty() || (!scope.empty() && split->scope == scope)) return true;
  }
  return false;
}

core::Status ValidatePermissionSet(std::span<const std::string> permissions) {
  bool share = false;
  bool manage = false;
  for (size_t i = 0; i < permissions.size(); ++i) {
    const std::string& entry = permissions[i];
    auto split = SplitPermission(entry);
    if (!split) {
      return std::unexpected(WrapAgentKeyError(kErrInvalidRequest, "unknown permission " + entry));
    }
    // Only identical texts are duplicates: "write_data" and "write_data:x" may stand in the same
    // list.
    for (size_t k = 0; k < i; ++k) {
      if (permissions[k] == entry) {
        return std::unexpected(
            WrapAgentKeyError(kErrInvalidRequest, "duplicate permission " + entry));
      }
    }
    share = share || split->name == kPermShareData;
    manage = manage || split->name == kPermManageData;
  }
  // Tested after the loop, so the two entries may come in either order. Scopes play no part:
  // "manage_data:y" satisfies the rule for "share_data:x".
  if (share && !manage) {
    return std::unexpected(WrapAgentKeyError(
        kErrInvalidRequest,
        std::string(kPermShareData) + " requires " + std::string(kPermManageData)));
  }
  return {};
}

std::optional<std::string_view> MessagePermission(std::string_view type_url) {
  const Row* r = FindRow(type_url);
  if (!r) return std::nullopt;
  return r->permission;
}

std::optional<std::string_view> MessagePermission(const proto::Message& msg) {
  return MessagePermission(TypeUrlOf(msg));
}

std::vector<std::string> GrantableMessageTypes(std::span<const std::string> permissions) {
  std::vector<std::string_view> names;
  for (const std::string& entry : permissions) {
    if (auto split = SplitPermission(entry)) names.push_back(split->name);
  }
  std::vector<std::string> out;
  // The groups fix the order of the result, whatever the order of the entries: "transfer_funds"
  // followed by "write_data:x" still lists the write_data types first. Scopes are dropped, so a
  // scoped entry lists its types in full. share_data is left out because no row needs it.
  for (std::string_view group : {kPermWriteData, kPermManageData, kPermTransferFunds}) {
    bool wanted = false;
    for (std::string_view n : names) wanted = wanted || n == group;
    if (!wanted) continue;
    for (const Row& r : kRows) {
      if (r.permission != group) continue;
      bool seen = false;
      for (const std::string& u : out) seen = seen || u == r.type_url;
      if (!seen) out.emplace_back(r.type_url);
    }
  }
  return out;
}

std::string IntentScopeOf(const proto::Message& msg) {
  const Row* r = FindRow(TypeUrlOf(msg));
  // An unknown type and a type that takes no intent scope both give the empty text; callers cannot
  // tell them apart here.
  if (!r || !r->intent_scoped) return {};
  return std::string(kIntentScopePrefix) + core::HexEncode(BytesField(msg, "intent_id"));
}

core::Status AuthorizeMessage(std::span<const std::string> permissions, const proto::Message& msg) {
  std::string type_url = TypeUrlOf(msg);
  const Row* r = FindRow(type_url);
  if (!r) {
    return std::unexpected(WrapAgentKeyError(
        kErrPermissionDenied, "message type not grantable to agent keys: " + type_url));
  }
  // Builds the same text as IntentScopeOf from the row already found. An id of bytes 0a ff gives
  // "intent_0aff", and the comparison that follows is exact, so an entry scoped "intent_0AFF" does
  // not cover this message.
  std::string scope = r->intent_scoped ? std::string(kIntentScopePrefix) +
                                             core::HexEncode(BytesField(msg, "intent_id"))
                                       : std::string();
  if (HasPermissionForIntent(permissions, r->permission, scope)) return {};
  return std::unexpected(WrapAgentKeyError(
      kErrPermissionDenied, "missing " + std::string(r->permission) + " for " + type_url));
}

std::string NormalizeIntentScope(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  // The prefixes come off in this order, once each: " intent_0xAB " becomes "0xAB", then "AB", and
  // ends as "intent_ab". With "0xintent_ab" the rest is not hex, so that text is returned as it
  // came.
  if (s.starts_with(kIntentScopePrefix)) s.remove_prefix(kIntentScopePrefix.size());
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  // Returns the original text, blanks and prefixes included, not the shortened view.
  if (!IsHex(s)) return std::string(text);
  std::string out(kIntentScopePrefix);
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

bool HasPermissionForIntentId(std::span<const std::string> permissions, std::string_view name,
                              std::string_view intent_id) {
  // An empty id stays empty, which leaves only unscoped entries able to match.
  std::string wanted = intent_id.empty() ? std::string() : NormalizeIntentScope(intent_id);
  for (const std::string& entry : permissions) {
    auto split = SplitPermission(entry);
    if (!split || split->name != name) continue;
    if (split->scope.empty()) return true;
    // Scopes that are not hex come back from NormalizeIntentScope unchanged, so they still compare
    // byte for byte.
    if (!wanted.empty() && NormalizeIntentScope(split->scope) == wanted) return true;
  }
  return false;
}

}  // namespace zelk::agentkey
