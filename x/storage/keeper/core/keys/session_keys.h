// Keys of upload sessions.
//
//   0x96 0x01 | session id                            34  record UploadSession
//   0x96 0x02 | owner address | client-ref hash       54  the session id (32 bytes)
//   0x96 0x03 | ExpiresUnix time | session id         42  marker (due index)
//   0x96 0x04 | gas account address                   22  the session id
//   0x96 0x05 | agent address | session id            54  the session id
//   0x96 0x06 | owner address | session id            54  marker (owner index)
#pragma once

#include <cstddef>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline constexpr size_t kUploadSessionKeyLen = 34;
inline constexpr size_t kSessionClientRefKeyLen = 54;
inline constexpr size_t kSessionDueKeyLen = 42;
inline constexpr size_t kSessionGasAccountKeyLen = 22;
inline constexpr size_t kSessionAgentKeyLen = 54;
inline constexpr size_t kSessionOwnerKeyLen = 54;

inline core::Bytes UploadSessionKey(const Hash& session_id) {
  return KeyBytes({prefix::kUploadSessions, prefix::kRecord}).Id(session_id);
}
inline core::Bytes UploadSessionPrefix() {
  return KeyBytes({prefix::kUploadSessions, prefix::kRecord});
}
inline core::Bytes SessionClientRefKey(const Address& owner, const Hash& client_ref_hash) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionClientRef})
      .Addr(owner)
      .Id(client_ref_hash);
}
inline core::Bytes SessionDueKey(int64_t expires_unix, const Hash& session_id) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionDue}).Time(expires_unix).Id(session_id);
}
inline core::Bytes SessionDuePrefix() {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionDue});
}
inline core::Bytes SessionGasAccountKey(const Address& gas_account) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionGasAccount}).Addr(gas_account);
}
inline core::Bytes SessionAgentKey(const Address& agent, const Hash& session_id) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionAgent}).Addr(agent).Id(session_id);
}
inline core::Bytes SessionOwnerKey(const Address& owner, const Hash& session_id) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionOwner}).Addr(owner).Id(session_id);
}
// An owner's sessions, in ascending session id.
inline core::Bytes SessionOwnerPrefix(const Address& owner) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionOwner}).Addr(owner);
}
// An agent's sessions.
inline core::Bytes SessionAgentPrefix(const Address& agent) {
  return KeyBytes({prefix::kUploadSessions, prefix::kSessionAgent}).Addr(agent);
}

}  // namespace zelk::storage::keeper
