/*
 * Converts an intent, with its embedded policy, to and from its stored bytes, and maps the coded
 * status bytes to names. The file name is the one variable part, and both directions apply the
 * same cap to it. Coded values pass through the codec unchecked, so a decoded intent may hold a
 * status for which the name functions return an empty string.
 */
#include "x/storage/types/records/state_intent.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

namespace {

core::Error FileNameLengthError(size_t n) {
  return Errorf("file name length %d exceeds %d bytes", {Dec(n), Dec(kMaxIntentFileNameBytes)});
}

core::Error IntentTrailing(size_t left) {
  return Errorf("intent value has %d trailing bytes", {Dec(left)});
}

// Uses the code as an index into the list; a code past the end gives an empty name. The result may
// outlive the list because it views a string literal, so callers should pass literals only.
std::string_view NameOf(uint8_t v, std::initializer_list<std::string_view> names) {
  return v < names.size() ? names.begin()[v] : std::string_view();
}

}  // namespace

std::string_view IntentStatusName(uint8_t v) {
  // The empty entry at 3 keeps the later names in place: without it, 4 would show as "finalized"
  // instead of "uploaded".
  return NameOf(v, {"", "pending", "committing", "", "uploaded", "finalized", "expired",
                    "terminated", "settled"});
}

std::string_view StorageStatusName(uint8_t v) {
  return NameOf(
      v, {"", "awaiting_upload", "committed", "active", "expired", "terminating", "deleted"});
}

std::string_view AccessStatusName(uint8_t v) { return NameOf(v, {"", "public", "private"}); }

std::string_view AccessReasonName(uint8_t v) {
  return NameOf(v, {"", "governance_freeze", "governance_block", "governance_delete",
                    "upload_expired", "billing_expired", "owner_deleted", "retention_closed"});
}

std::string_view EncryptionAlgorithmName(uint8_t v) { return NameOf(v, {"", "aes-256-gcm"}); }

// Writes 4 + 5 * 2 + 2 = 16 bytes with no length or version of its own, so a change here shifts
// every intent field after the policy.
void encodePolicy(Encoder& e, const Policy& p) {
  e.U32(p.DurationSeconds);
  e.U16(p.PermanentReserveBPS);
  e.U16(p.CancellationFeeBPS);
  e.U16(p.VoluntaryCancellationFeeBPS);
  e.U16(p.EarlyTerminationFeeBPS);
  e.U16(p.Flags);
  e.Bytes(p.Reserved);
}

Policy decodePolicy(Decoder& d) {
  Policy p;
  p.DurationSeconds = d.U32();
  p.PermanentReserveBPS = d.U16();
  p.CancellationFeeBPS = d.U16();
  p.VoluntaryCancellationFeeBPS = d.U16();
  p.EarlyTerminationFeeBPS = d.U16();
  p.Flags = d.U16();
  // The reserved bytes are kept as found, so decoding and encoding again does not alter them.
  d.Fill(p.Reserved);
  return p;
}

core::Result<core::Bytes> EncodeIntent(const Intent& r) {
  if (r.FileName.size() > kMaxIntentFileNameBytes) {
    return core::Fail(FileNameLengthError(r.FileName.size()));
  }
  Encoder e(kIntentFixedBytes + r.FileName.size());
  // The constant is written, not r.SchemaVersion, so an intent whose version was never set still
  // encodes as readable.
  e.U16(kSchemaVersion);
  e.Bytes(r.Owner);
  e.Bytes16(core::AsBytes(r.FileName));
  e.U64(r.FileSize);
  e.U32(r.SegmentSize);
  e.U16(r.SegmentCount);
  e.Bytes(r.FileRoot);
  e.U8(r.DataShards);
  e.U8(r.ParityShards);
  e.U32(r.LeafSize);
  e.U8(r.CommitMode);
  encodePolicy(e, r.Policy);
  e.U8(r.EncryptionAlgorithm);
  e.Bytes(r.KeyEnvelopeID);
  e.Bytes(r.ContentHash);
  e.Bytes(r.KeyHash);
  e.Bool(r.HasCollection);
  // Written even when HasCollection is false, which keeps the fixed part at 395 bytes. SessionID
  // is treated the same way under HasSession.
  e.Bytes(r.CollectionID);
  e.I64(r.DeadlineUnix);
  e.U64(r.CreatedHeight);
  e.I64(r.ReadyAtUnix);
  e.U8(r.Status);
  e.U8(r.StorageStatus);
  e.U8(r.AccessStatus);
  e.U8(r.AccessReason);
  e.I64(r.ExpiresAtUnix);
  e.I64(r.FinalizedAtUnix);
  e.U64(r.FinalizedAtHeight);
  e.U8(r.FinalizeSource);
  e.I64(r.TerminatedAtUnix);
  e.U64(r.TransferNonce);
  e.U32(r.ReleaseTrancheCount);
  e.U128(r.LockedFee);
  e.U128(r.PaidFee);
  e.U128(r.RefundedFee);
  e.U128(r.BurnedFee);
  e.Bool(r.ServiceFeePaid);
  e.Bool(r.HasSession);
  e.Bytes(r.SessionID);
  e.Bool(r.AutoFinalize);
  // The four fee writes do not report failure themselves; a fee outside the 128-bit range turns
  // into an error here.
  return std::move(e).Finish();
}

core::Result<Intent> DecodeIntent(core::ByteView value) {
  Decoder d(value);
  // An empty value reads as version 0, so it fails with the version error, not as truncated.
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(Errorf("intent schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  Intent r;
  d.Fill(r.Owner);
  const uint16_t name_len = d.U16();
  // Checked before the name is read, so a length such as 600 is refused for its size even if the
  // value is also too short.
  if (name_len > kMaxIntentFileNameBytes) return core::Fail(FileNameLengthError(name_len));
  r.FileName = d.Text(name_len);
  r.FileSize = d.U64();
  r.SegmentSize = d.U32();
  r.SegmentCount = d.U16();
  d.Fill(r.FileRoot);
  r.DataShards = d.U8();
  r.ParityShards = d.U8();
  r.LeafSize = d.U32();
  r.CommitMode = d.U8();
  r.Policy = decodePolicy(d);
  r.EncryptionAlgorithm = d.U8();
  d.Fill(r.KeyEnvelopeID);
  d.Fill(r.ContentHash);
  d.Fill(r.KeyHash);
  // Bools are read through a result because a byte other than 0 or 1 is an error; it ends the
  // decode at once, before the trailing check.
  ASSIGN_OR_RETURN(r.HasCollection, d.ReadBool());
  d.Fill(r.CollectionID);
  r.DeadlineUnix = d.I64();
  r.CreatedHeight = d.U64();
  r.ReadyAtUnix = d.I64();
  r.Status = d.U8();
  r.StorageStatus = d.U8();
  r.AccessStatus = d.U8();
  r.AccessReason = d.U8();
  r.ExpiresAtUnix = d.I64();
  r.FinalizedAtUnix = d.I64();
  r.FinalizedAtHeight = d.U64();
  r.FinalizeSource = d.U8();
  r.TerminatedAtUnix = d.I64();
  r.TransferNonce = d.U64();
  r.ReleaseTrancheCount = d.U32();
  r.LockedFee = d.U128();
  r.PaidFee = d.U128();
  r.RefundedFee = d.U128();
  r.BurnedFee = d.U128();
  ASSIGN_OR_RETURN(r.ServiceFeePaid, d.ReadBool());
  ASSIGN_OR_RETURN(r.HasSession, d.ReadBool());
  d.Fill(r.SessionID);
  ASSIGN_OR_RETURN(r.AutoFinalize, d.ReadBool());
  // The plain reads above give zeros once the value runs out, so the intent must not be used
  // before this call. It returns the truncation error, or the trailing error when bytes are left.
  RETURN_IF_ERROR(d.Finish(IntentTrailing));
  r.SchemaVersion = kSchemaVersion;
  return r;
}

}  // namespace zelk::storage
