/*
 * Keeps upload session records in the keeper's store together with the index entries derived from
 * them. Creation, closing and expiry load or build a record, check the step, and then save through
 * SetUploadSession, which validates, compares the immutable fields, writes the record and rewrites
 * the indexes. Index keys are computed from the record's own fields, so deletion has to load the
 * record before removing anything. Expiry runs from the due index: a batch of rows is collected
 * first, then each row is checked against its record, which decides whether the session expires or
 * the row is dropped.
 */
#include "x/storage/keeper/upload/sessions/session_store.h"

#include <algorithm>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/keeper/upload/sessions/session_errors.h"
#include "x/storage/keeper/upload/sessions/session_rules.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/ids.h"

namespace zelk::storage::keeper {

namespace {

// An absent amount counts as not positive, so callers need no separate test before comparing.
bool Positive(const Amount& a) { return a && *a > 0; }

// The id a 32-byte value holds (callers check the width; a shorter one leaves zeros).
Hash HashOf(core::ByteView b) {
  Hash h{};
  // The shorter of the two lengths bounds the copy, so a short view is not read past its end and a
  // longer one gives only its leading bytes.
  std::copy_n(b.begin(), std::min(b.size(), h.size()), h.begin());
  return h;
}

// Compares what is fixed at creation. Status, ClosedAtUnix, the intent counters, FeeRemaining and
// the refunds are left out because they change during a session's life. The fee snapshots arrive
// encoded, so they are compared as bytes and not field by field.
bool SameImmutable(const UploadSession& a, const UploadSession& b, const core::Bytes& snap_a,
                   const core::Bytes& snap_b) {
  return a.Owner == b.Owner && a.Agent == b.Agent && a.GasAccount == b.GasAccount &&
         a.PlannedIntents == b.PlannedIntents && a.CreatedAtUnix == b.CreatedAtUnix &&
         a.ExpiresUnix == b.ExpiresUnix && a.ClientRefHash == b.ClientRefHash &&
         a.HasClientRef == b.HasClientRef && SameSessionMoney(a.TotalLocked, b.TotalLocked) &&
         SameSessionMoney(a.GasBudget, b.GasBudget) && snap_a == snap_b;
}

// Decides whether the gas-account and agent entries exist. Expired still counts, so the links
// outlive expiry and go away on the save that closes or cancels the session.
bool GasLinked(const UploadSession& s) {
  return Positive(s.GasBudget) && !AllZero(s.Agent) && !AllZero(s.GasAccount) &&
         (s.Status == kSessionStatusActive || s.Status == kSessionStatusExpired);
}

core::Error InvalidClientRef() { return Wrapf(ErrUploadSessionInvalid(), "invalid client_ref"); }

}  // namespace

core::Result<Found<UploadSession>> GetUploadSession(const Keeper& k, chain::Context& ctx,
                                                    const Hash& session_id) {
  ASSIGN_OR_RETURN(auto raw, k.store(ctx).Get(UploadSessionKey(session_id)));
  Found<UploadSession> out;
  // An empty value is treated like a missing key and never reaches the decoder.
  if (!raw || raw->empty()) return out;
  ASSIGN_OR_RETURN(out.value, DecodeUploadSession(*raw));
  out.found = true;
  return out;
}

// Resolves the reference in two steps, index entry to id and id to record, then checks the record
// against the request. Although it is a lookup, it can write: a dangling entry is deleted on the
// way, so the context must allow writes.
core::Result<SessionByClientRef> GetUploadSessionByClientRef(const Keeper& k,
                                                             chain::Context& ctx,
                                                             const Address& owner,
                                                             std::string_view client_ref) {
  if (!ValidClientRef(client_ref)) return core::Fail(InvalidClientRef());
  const Hash ref_hash = UploadSessionClientRefHash(client_ref);
  const core::Bytes index_key = SessionClientRefKey(owner, ref_hash);
  chain::GasKVStore store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(index_key));
  SessionByClientRef out;
  if (!raw) return out;
  // The width is checked before HashOf, which would otherwise pad a short value with zeros and
  // look up an id nobody stored.
  if (raw->size() != 32) {
    return core::Fail(
        Wrapf(ErrUploadSessionInvalid(), "client-ref index length %d", {Dec(raw->size())}));
  }
  const Hash id = HashOf(*raw);
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, id));
  if (!got.found) {
    // Dropping the entry frees the reference, so a later creation with it starts a new session.
    RETURN_IF_ERROR(store.Delete(index_key));
    return out;
  }
  // The record must agree with the key that led to it. Owner, flag and hash are all compared, so a
  // wrong entry gives an error and not another session's data.
  if (got.value.Owner != owner || !got.value.HasClientRef || got.value.ClientRefHash != ref_hash) {
    return core::Fail(
        Wrapf(ErrUploadSessionInvalid(), "client-ref index points to a different session"));
  }
  out.session = std::move(got.value);
  out.id = id;
  out.found = true;
  return out;
}

core::Status SetUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                              const UploadSession& s) {
  if (IsZero(session_id)) return core::Fail(Wrapf(ErrUploadSessionInvalid(), "zero session id"));
  RETURN_IF_ERROR(ValidateUploadSession(s));
  // The stored record is loaded on every save. One that does not decode stops the save here and is
  // not overwritten.
  ASSIGN_OR_RETURN(Found<UploadSession> stored, GetUploadSession(k, ctx, session_id));
  if (stored.found) {
    // Both snapshots are encoded before the comparison, so an encoding failure is returned as its
    // own error and not as a changed field.
    ASSIGN_OR_RETURN(core::Bytes old_snap, EncodeFeeSnapshot(stored.value.FeeSnapshot));
    ASSIGN_OR_RETURN(core::Bytes new_snap, EncodeFeeSnapshot(s.FeeSnapshot));
    if (!SameImmutable(stored.value, s, old_snap, new_snap)) {
      return core::Fail(Wrapf(ErrUploadSessionImmutable(), "session %s",
                              {core::HexEncode(session_id)}));
    }
  }
  ASSIGN_OR_RETURN(core::Bytes value, EncodeUploadSession(s));
  chain::GasKVStore store = k.store(ctx);
  if (s.HasClientRef) {
    // A reference may be saved again by the session that holds it but not taken by another. This
    // read has to stay ahead of the first Set, or a refusal would leave a record without its
    // reference.
    ASSIGN_OR_RETURN(auto bound, store.Get(SessionClientRefKey(s.Owner, s.ClientRefHash)));
    if (bound) {
      if (bound->size() != 32) {
        return core::Fail(Wrapf(ErrUploadSessionClientRefTaken(), "client-ref index length %d",
                                {Dec(bound->size())}));
      }
      if (HashOf(*bound) != session_id) {
        return core::Fail(Wrapf(ErrUploadSessionClientRefTaken(),
                                "client-ref index points to session %s",
                                {core::HexEncode(*bound)}));
      }
    }
  }
  RETURN_IF_ERROR(store.Set(UploadSessionKey(session_id), value));
  static constexpr uint8_t kOwnerMarker[] = {prefix::kMarker};
  RETURN_IF_ERROR(store.Set(SessionOwnerKey(s.Owner, session_id), kOwnerMarker));
  if (s.HasClientRef) {
    RETURN_IF_ERROR(store.Set(SessionClientRefKey(s.Owner, s.ClientRefHash), session_id));
  }
  // ExpiresUnix cannot change after the first save, so this key is the same on every save and no
  // entry under an older expiry can be left behind. Leaving the active status is what removes it.
  const core::Bytes due = SessionDueKey(s.ExpiresUnix, session_id);
  if (s.Status == kSessionStatusActive) {
    static constexpr uint8_t kMarker[] = {0x01};
    RETURN_IF_ERROR(store.Set(due, kMarker));
  } else {
    RETURN_IF_ERROR(store.Delete(due));
  }
  return SyncUploadSessionGasIndexes(k, ctx, session_id, s);
}

// Works from the given record alone and does not read the stored one. Because GasAccount and Agent
// are immutable, the keys built here are the ones an earlier save used, so a session that stops
// being gas-linked clears its own entries.
core::Status SyncUploadSessionGasIndexes(const Keeper& k, chain::Context& ctx,
                                         const Hash& session_id, const UploadSession& s) {
  chain::GasKVStore store = k.store(ctx);
  const core::Bytes gas_key = SessionGasAccountKey(s.GasAccount);
  const core::Bytes agent_key = SessionAgentKey(s.Agent, session_id);
  if (GasLinked(s)) {
    RETURN_IF_ERROR(store.Set(gas_key, session_id));
    return store.Set(agent_key, session_id);
  }
  RETURN_IF_ERROR(store.Delete(gas_key));
  return store.Delete(agent_key);
}

core::Status DeleteUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id) {
  // The record is read first because the owner, due, gas-account, agent and client-ref keys are
  // all built from its fields. The loaded copy stays usable after the stored value is gone.
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, session_id));
  if (!got.found) return {};
  const UploadSession& s = got.value;
  chain::GasKVStore store = k.store(ctx);
  RETURN_IF_ERROR(store.Delete(UploadSessionKey(session_id)));
  RETURN_IF_ERROR(store.Delete(SessionOwnerKey(s.Owner, session_id)));
  RETURN_IF_ERROR(store.Delete(SessionDueKey(s.ExpiresUnix, session_id)));
  RETURN_IF_ERROR(store.Delete(SessionGasAccountKey(s.GasAccount)));
  RETURN_IF_ERROR(store.Delete(SessionAgentKey(s.Agent, session_id)));
  if (s.HasClientRef) {
    const core::Bytes ref_key = SessionClientRefKey(s.Owner, s.ClientRefHash);
    ASSIGN_OR_RETURN(auto bound, store.Get(ref_key));
    // The entry goes only if it names this session. One bound to another id, or of another width,
    // is left in place.
    if (bound && bound->size() == 32 && HashOf(*bound) == session_id) {
      RETURN_IF_ERROR(store.Delete(ref_key));
    }
  }
  return {};
}

core::Result<Hash> NextUploadSessionID(const Keeper& k, chain::Context& ctx,
                                       const Address& owner) {
  // Each call takes a number from the counter, so two calls in one block for the same owner hash
  // different inputs. Call it once per session, after the checks that can refuse the request.
  ASSIGN_OR_RETURN(uint64_t counter, NextIntentCounter(k, ctx));
  return UploadSessionID(ctx.ChainId(), counter, owner);
}

// The expiry second itself still counts as open. With ExpiresUnix 1000 a session is open at block
// time 1000 and closed to work at 1001, which is also the first time ExpireUploadSession accepts.
bool UploadSessionOpen(const UploadSession& s, int64_t block_time) {
  return s.Status == kSessionStatusActive && s.ExpiresUnix >= block_time;
}

// Handles a retry before judging freshness: a bound reference either returns the existing session
// or refuses, and only an unbound one goes on to draw an id. The caller fills in the record, but
// GasAccount must be zero because it depends on that id.
core::Result<CreatedSession> CreateUploadSession(const Keeper& k, chain::Context& ctx,
                                                 UploadSession initial,
                                                 std::string_view client_ref) {
  const bool has_ref = !client_ref.empty();
  if (has_ref && !ValidClientRef(client_ref)) return core::Fail(InvalidClientRef());
  // The flag and hash inside the record must describe the same reference as the argument, since
  // the lookup uses the argument while the save indexes by the record.
  if (initial.HasClientRef != has_ref ||
      (has_ref && initial.ClientRefHash != UploadSessionClientRefHash(client_ref))) {
    return core::Fail(
        Wrapf(ErrUploadSessionInvalid(), "client-ref hash/flag does not match request"));
  }
  RETURN_IF_ERROR(ValidateUploadSession(initial));
  // The encoded bytes are discarded. The call makes an unencodable record fail before the
  // reference lookup, which may delete an entry, and before the counter moves.
  RETURN_IF_ERROR(EncodeUploadSession(initial));
  const int64_t now = ctx.BlockTime();
  if (has_ref) {
    ASSIGN_OR_RETURN(SessionByClientRef bound,
                     GetUploadSessionByClientRef(k, ctx, initial.Owner, client_ref));
    if (bound.found) {
      // Differing terms are reported before openness, so a changed request against a closed
      // session gets the plain client_ref error.
      if (!SameUploadSessionCreate(bound.session, initial)) {
        return core::Fail(
            Wrapf(ErrUploadSessionClientRefTaken(), "client_ref %q", {client_ref}));
      }
      if (!UploadSessionOpen(bound.session, now)) {
        return core::Fail(Wrapf(ErrUploadSessionClientRefTaken(),
                                "client_ref %q names a session that is no longer open",
                                {client_ref}));
      }
      return CreatedSession{bound.id, true};
    }
  }
  const bool fresh =
      initial.Status == kSessionStatusActive && initial.CreatedAtUnix == now &&
      initial.ExpiresUnix > now && initial.ExpiresUnix - now <= kMaxSessionLifetimeSeconds &&
      initial.ClosedAtUnix == 0 && initial.IntentCount == 0 && initial.OpenIntents == 0 &&
      AllZero(initial.GasAccount) && !(Positive(initial.GasBudget) && AllZero(initial.Agent)) &&
      SameSessionMoney(initial.RefundedFee, Amount()) &&
      SameSessionMoney(initial.RefundedGas, Amount());
  if (!fresh) return core::Fail(Wrapf(ErrUploadSessionInvalid(), "invalid initial session state"));
  ASSIGN_OR_RETURN(Hash id, NextUploadSessionID(k, ctx, initial.Owner));
  // The account is derived from the new id and must be set before the first save, because
  // SetUploadSession treats it as immutable afterwards. Without a gas budget it stays zero.
  if (Positive(initial.GasBudget)) initial.GasAccount = UploadSessionGasAccount(id);
  RETURN_IF_ERROR(SetUploadSession(k, ctx, id, initial));
  return CreatedSession{id, false};
}

core::Status CloseUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                int64_t close_time) {
  if (close_time <= 0) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "close time must be positive"));
  }
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, session_id));
  if (!got.found) return core::Fail(ErrUploadSessionNotFound());
  UploadSession& s = got.value;
  if (s.Status == kSessionStatusClosed) {
    // Repeating a close succeeds without a write, so the first ClosedAtUnix is kept whatever time
    // is passed now.
    if (s.OpenIntents == 0) return {};
    return core::Fail(ErrUploadSessionOpenIntents());
  }
  if (s.Status != kSessionStatusActive && s.Status != kSessionStatusCancelled &&
      s.Status != kSessionStatusExpired) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "cannot close status %d", {Dec(s.Status)}));
  }
  if (s.OpenIntents > 0) return core::Fail(ErrUploadSessionOpenIntents());
  s.Status = kSessionStatusClosed;
  s.ClosedAtUnix = close_time;
  // Saving with the closed status also removes the due, gas-account and agent entries; the owner
  // and client-ref entries remain.
  return SetUploadSession(k, ctx, session_id, s);
}

core::Status ExpireUploadSession(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                 int64_t now) {
  if (now <= 0) return core::Fail(Wrapf(ErrUploadSessionInvalid(), "expiry time must be positive"));
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, session_id));
  if (!got.found) return core::Fail(ErrUploadSessionNotFound());
  UploadSession& s = got.value;
  if (s.Status == kSessionStatusExpired) return {};
  // The comparison is strict: a session with ExpiresUnix 1000 is refused at now 1000 and expires
  // at 1001. A closed or cancelled session falls through to the error below.
  if (s.Status == kSessionStatusActive && s.ExpiresUnix < now) {
    s.Status = kSessionStatusExpired;
    return SetUploadSession(k, ctx, session_id, s);
  }
  return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session is not due for expiry"));
}

core::Result<std::vector<DueUploadSession>> DueUploadSessionIDs(const Keeper& k,
                                                                chain::Context& ctx, int64_t now,
                                                                uint32_t limit) {
  if (now < 1) return core::Fail(Wrapf(ErrUploadSessionInvalid(), "expiry time must be positive"));
  if (limit == 0) limit = 100;
  // strictly_before matches the test in ExpireUploadSession, so at now 1000 a row for 999 is due
  // and a row for 1000 is not.
  const DueIndex index{.prefix = SessionDuePrefix(),
                       .key_length = kSessionDueKeyLen,
                       .check_time = false,
                       .marker_value = false,
                       .strictly_before = true};
  chain::GasKVStore store = k.store(ctx);
  ASSIGN_OR_RETURN(std::vector<DueRow> rows,
                   CollectDueRows(store, index, now, limit, [](DueRowFault, core::ByteView key) {
                     return Wrapf(ErrUploadSessionInvalid(), "expiry index key length %d",
                                  {Dec(key.size())});
                   }));
  std::vector<DueUploadSession> out;
  out.reserve(rows.size());
  for (DueRow& row : rows) {
    // The id is copied out before the key is moved into the result, so it does not depend on the
    // row's key afterwards.
    const Hash id = HashOf(row.Rest());
    out.push_back({std::move(row.key), id, row.time});
  }
  return out;
}

// Returns a struct and not a Result so that the count survives an error. Stale rows use up the
// limit without being counted: three rows collected with one stale give expired 2.
ExpirySweep ExpireDueUploadSessions(const Keeper& k, chain::Context& ctx, int64_t now,
                                    uint32_t limit) {
  ExpirySweep out;
  auto due = DueUploadSessionIDs(k, ctx, now, limit);
  if (!due) {
    out.status = core::Fail(due.error());
    return out;
  }
  for (const DueUploadSession& entry : *due) {
    auto got = GetUploadSession(k, ctx, entry.id);
    if (!got) {
      out.status = core::Fail(got.error());
      return out;
    }
    // The index row is only a hint. The expiry is compared as well as the status, so a row with
    // another time than the record's cannot expire the session.
    if (got->found && got->value.Status == kSessionStatusActive &&
        got->value.ExpiresUnix == entry.expires_unix) {
      if (core::Status s = ExpireUploadSession(k, ctx, entry.id, now); !s) {
        out.status = std::move(s);
        return out;
      }
      ++out.expired;
      continue;
    }
    // Deletes the key exactly as it was collected, because the record may be missing or carry a
    // different expiry, and a rebuilt key could then miss this row.
    if (core::Status s = k.store(ctx).Delete(entry.key); !s) {
      out.status = std::move(s);
      return out;
    }
  }
  return out;
}

}  // namespace zelk::storage::keeper
