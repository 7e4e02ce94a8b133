// The upload session record layer: the stored UploadSession under 0x96 0x01 and the four
// indexes kept beside it (keys/session_keys.h):
//   client-ref index  (owner, client-ref hash) -> id; written at every save of a session with a
//                     reference, kept after closing and expiry
//   due index         (ExpiresUnix, id) -> 0x01 while the session is active
//   gas-account index gas account -> id, and agent index (agent, id) -> id, while the session
//                     is gas-linked: GasBudget > 0, agent and gas account set, active or expired
// A refused save writes nothing: every check comes before the first write.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// An absent or empty value: found false. A stored value that does not decode: its error.
core::Result<Found<UploadSession>> GetUploadSession(const Keeper& k, chain::Context& ctx,
                                                    const Hash& session_id);

struct SessionByClientRef {
  UploadSession session;
  Hash id{};
  bool found = false;
};

// The session an owner's client reference is bound to. An index entry naming a missing session
// is deleted and gives found false. Errors (around "upload session record is invalid"):
// "invalid client_ref", "client-ref index length %d", "client-ref index points to a different
// session".
core::Result<SessionByClientRef> GetUploadSessionByClientRef(const Keeper& k,
                                                             chain::Context& ctx,
                                                             const Address& owner,
                                                             std::string_view client_ref);

// Checks the record, keeps the immutable fields of a stored one, then writes the record and
// brings its indexes in step. Errors: "zero session id", the record check's, "session %x"
// (around "upload session immutable field cannot change"), the encoder's, "client-ref index
// length %d", "client-ref index points to session %x" (around the client_ref error).
core::Status SetUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                              const UploadSession& s);

// Sets or deletes the gas-account and agent index entries of the session.
core::Status SyncUploadSessionGasIndexes(const Keeper& k, chain::Context& ctx,
                                         const Hash& session_id, const UploadSession& s);

// Removes the record and its indexes (the client-ref entry only while it names this session);
// an absent record is no error.
core::Status DeleteUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id);

// The session id of the next value of the intent counter: UploadSessionID(chain id, counter,
// owner). Session ids and intent ids draw from one number sequence.
core::Result<Hash> NextUploadSessionID(const Keeper& k, chain::Context& ctx,
                                       const Address& owner);

struct CreatedSession {
  Hash id{};
  bool reused = false;
};

// Whether a session still takes work: active and not past its expiry at the block time.
bool UploadSessionOpen(const UploadSession& s, int64_t block_time);

// Stores a fresh session under a new id, or, for a client reference already bound to a session
// of the owner, answers that session when the request repeats its creation and the session is
// still open (nothing is written). Errors (around "upload session record is invalid" unless
// said): "invalid client_ref", "client-ref hash/flag does not match request", the record check's,
// the encoder's, "client_ref %q" and "client_ref %q names a session that is no longer open"
// (around the client_ref error), "invalid initial session state", the counter's, the save's.
core::Result<CreatedSession> CreateUploadSession(const Keeper& k, chain::Context& ctx,
                                                 UploadSession initial,
                                                 std::string_view client_ref);

// Record-level close (moves no money): status closed at `close_time`. A closed session with no
// open intent is left as it is. Errors: "close time must be positive", "upload session not
// found", "upload session still has open intents", "cannot close status %d".
core::Status CloseUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                int64_t close_time);

// Record-level expiry of an active session whose ExpiresUnix < now. An expired session is left
// as it is. Errors: "expiry time must be positive", "upload session not found", "session is not
// due for expiry".
core::Status ExpireUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                 int64_t now);

struct DueUploadSession {
  core::Bytes key;  // the whole due index key
  Hash id{};
  int64_t expires_unix = 0;
};

// Active sessions whose ExpiresUnix < now, in expiry order then id order, at most `limit`
// (0: 100). Errors: "expiry time must be positive", "expiry index key length %d", the walk's.
core::Result<std::vector<DueUploadSession>> DueUploadSessionIDs(const Keeper& k,
                                                                chain::Context& ctx, int64_t now,
                                                                uint32_t limit);

// Expires the due sessions (no closing, no money); a due key that no longer matches an active
// session with that expiry is deleted and not counted. On an error the count reached so far.
struct ExpirySweep {
  uint32_t expired = 0;
  core::Status status;
};
ExpirySweep ExpireDueUploadSessions(const Keeper& k, chain::Context& ctx, int64_t now,
                                    uint32_t limit);

}  // namespace zelk::storage::keeper
