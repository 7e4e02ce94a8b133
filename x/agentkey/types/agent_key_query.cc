/*
 * Builds the query for a signer's agent key, decodes the answer and decides whether that key may
 * write to an intent. The three steps share no state; the caller sends the request and passes the
 * decoded key on.
 */
#include "x/agentkey/types/agent_key_query.h"

#include <string>

#include "platform/core/strconv.h"
#include "platform/proto/message.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"

namespace zelk::agentkey {

core::Result<core::Bytes> AgentKeyQueryData(const encoding::AccountAddress& signer) {
  v1::QueryAgentKeyRequest req;
  req.Address = encoding::AccountAddressToBech32(signer);
  return req.Marshal();
}

core::Result<v1::AgentKey> ParseAgentKeyAnswer(core::ByteView value) {
  v1::QueryAgentKeyResponse resp;
  if (auto s = proto::UnmarshalFresh(resp, value); !s) return std::unexpected(s.error());
  return std::move(resp.Key);
}

core::Status CheckAgentKeyForUpload(const v1::AgentKey& key, std::string_view signer_text,
                                    std::string_view intent_owner, std::string_view intent_id,
                                    int64_t now) {
  // Ownership is tested first, so a key of another master gets this reason even if it is also
  // inactive or expired.
  if (!core::EqualFoldASCII(key.Master, intent_owner)) {
    return ReasonFail(Reason::kNotIntentOwner, {signer_text, intent_id});
  }
  if (key.Status != "active") return ReasonFail(Reason::kKeyNotActive, {key.Status});
  // Zero means no expiry. A key expiring at 100 still works at 99 and is refused at 100.
  if (key.ExpiresAtUnix > 0 && key.ExpiresAtUnix <= now) {
    return ReasonFail(Reason::kKeyExpired);
  }
  if (!HasPermissionForIntentId(key.Permissions, kPermWriteData, intent_id)) {
    return ReasonFail(Reason::kNoWriteData, {intent_id});
  }
  return {};
}

}  // namespace zelk::agentkey
