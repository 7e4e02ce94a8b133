/*
 * Prices an upload from a fee snapshot, stores snapshots and upload sessions as fixed-order bytes,
 * and derives a session's gas account. A session embeds its encoded snapshot without a length, so
 * the snapshot's fixed width is what lets the session decoder find the fields behind it. Amounts
 * go through checked steps whose errors return to the caller, while the duration limit uses
 * wrapping int64 helpers. Both decoders test the version first and end with Finish, which refuses
 * leftover bytes.
 */
#include "x/storage/types/records/state_session.h"

#include <algorithm>
#include <utility>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/params/amount_math.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kGibBytes = int64_t{1} << 30;
constexpr int64_t kBps = 10000;
constexpr std::string_view kSessionGasTag = "ostrel/storage/session-gas";

// Go's int64 arithmetic, which wraps around instead of failing.
int64_t WrapMul(int64_t a, int64_t b) {
  // Signed overflow is undefined in C++, so the product is formed in uint64_t and cast back:
  // INT64_MAX times 2 gives -2.
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// n / d rounded up, for n > 0.
int64_t CeilDiv(int64_t n, int64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

core::Error VersionError(std::string_view what, uint16_t v) {
  return Errorf(std::string(what) + " schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)});
}

void WriteSnapshot(Encoder& e, const FeeSnapshot& s) {
  e.U16(kSchemaVersion);
  // DecodeFeeSnapshot lists the same twelve amounts. The two lists must keep one order, since the
  // bytes carry no field names and swapped amounts would still decode.
  for (const Amount* a :
       {&s.BaseFeePerBytePerDay, &s.FixedFeePerIntent, &s.CreateIntentFeePerGib,
        &s.CreateIntentFeeFloor, &s.BatchCommitFee, &s.FinalizeFee, &s.ServiceFeeBundle,
        &s.RenewFee, &s.TerminateFee, &s.SettleFee, &s.PermanentTopUpFee, &s.MinCancellationFee}) {
    e.U128(*a);
  }
  e.U16(s.PermanentReserveBPS);
  e.I64(s.PermanentDurationSeconds);
  e.I64(s.MaxIntentDurationSeconds);
  e.U16(s.FoundationShareBps);
  e.U16(s.ValidatorShareBps);
  e.U16(s.RetrievalShareBps);
  e.U16(s.CancellationFeeBps);
  e.U16(s.VoluntaryCancellationFeeBPS);
  e.U16(s.EarlyTerminationFeeBPS);
  e.I64(s.ReleaseEpochSeconds);
  e.I64(s.PermanentWindowSeconds);
}

}  // namespace

// An unknown status yields an empty name and no error. The session decoder does not check Status,
// so callers must expect that case.
std::string_view SessionStatusName(uint8_t v) {
  switch (v) {
    case kSessionStatusActive:
      return "active";
    case kSessionStatusClosed:
      return "closed";
    case kSessionStatusCancelled:
      return "cancelled";
    case kSessionStatusExpired:
      return "expired";
    default:
      return "";
  }
}

// Storage costs base fee * size * days plus the fixed fee; a permanent upload adds
// PermanentReserveBPS on that whole sum. Take base 2, size 1000, fixed 500, permanent 100 days,
// reserve 1000 and a maximum of 200 days: the limit is 110 days. A duration of 120 days is then
// permanent and costs 2 * 1000 * 100 + 500 = 200500, plus a reserve of 20050, so 220550.
core::Result<core::BigInt> FeeSnapshot::RequiredFee(int64_t size, int64_t duration) const {
  if (size <= 0) return AmountOrZero(FixedFeePerIntent);
  const int64_t max_duration =
      MaxIntentDurationSeconds > 0 ? MaxIntentDurationSeconds : kDefaultPermanentDurationSeconds;
  const int64_t permanent = PermanentDurationSeconds > 0 ? PermanentDurationSeconds : max_duration;
  const int64_t limit =
      std::min(max_duration, WrapAdd(permanent, WrapMul(permanent, PermanentReserveBPS) / kBps));
  // Zero selects permanent storage. A duration between permanent and limit, such as 105 days in
  // the example, is still billed by its own days and without the reserve.
  const bool is_permanent = duration == 0 || duration > limit;
  int64_t charged = is_permanent ? permanent : duration;
  // A negative duration that is not permanent becomes one second, which rounds up to one day.
  if (charged <= 0) charged = 1;
  const int64_t days = std::max<int64_t>(1, CeilDiv(charged, kDaySeconds));
  ASSIGN_OR_RETURN(core::BigInt per_byte, CheckedMul(AmountOrZero(BaseFeePerBytePerDay), size));
  ASSIGN_OR_RETURN(core::BigInt storage, CheckedMul(per_byte, days));
  ASSIGN_OR_RETURN(core::BigInt fee, CheckedAdd(storage, AmountOrZero(FixedFeePerIntent)));
  if (!is_permanent) return fee;
  ASSIGN_OR_RETURN(core::BigInt scaled, CheckedMul(fee, PermanentReserveBPS));
  return CheckedAdd(fee, scaled / kBps);
}

// Rounds the size up to whole GiB, then raises the result to the floor: one byte over 1 GiB at 100
// per GiB costs 200, or 250 under a floor of 250. A size of zero or less pays just the floor.
core::Result<core::BigInt> FeeSnapshot::CreateIntentFee(int64_t size) const {
  core::BigInt fee(0);
  if (size > 0) {
    ASSIGN_OR_RETURN(fee,
                     CheckedMul(AmountOrZero(CreateIntentFeePerGib), CeilDiv(size, kGibBytes)));
  }
  const core::BigInt floor = AmountOrZero(CreateIntentFeeFloor);
  return fee > floor ? fee : floor;
}

core::Result<core::BigInt> FeeSnapshot::ServiceBundle(int64_t size) const {
  // Built from the three single fees; the snapshot's own ServiceFeeBundle amount is not read here.
  ASSIGN_OR_RETURN(core::BigInt create, CreateIntentFee(size));
  ASSIGN_OR_RETURN(core::BigInt with_commit, CheckedAdd(create, AmountOrZero(BatchCommitFee)));
  return CheckedAdd(with_commit, AmountOrZero(FinalizeFee));
}

core::Result<core::Bytes> EncodeFeeSnapshot(const FeeSnapshot& s) {
  if (s.SchemaVersion != kSchemaVersion) {
    return core::Fail(VersionError("fee snapshot", s.SchemaVersion));
  }
  Encoder e(kFeeSnapshotBytes);
  WriteSnapshot(e, s);
  return std::move(e).Finish();
}

core::Result<FeeSnapshot> DecodeFeeSnapshot(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(VersionError("fee snapshot", v));
  }
  FeeSnapshot s;
  for (Amount* a :
       {&s.BaseFeePerBytePerDay, &s.FixedFeePerIntent, &s.CreateIntentFeePerGib,
        &s.CreateIntentFeeFloor, &s.BatchCommitFee, &s.FinalizeFee, &s.ServiceFeeBundle,
        &s.RenewFee, &s.TerminateFee, &s.SettleFee, &s.PermanentTopUpFee, &s.MinCancellationFee}) {
    *a = d.U128();
  }
  s.PermanentReserveBPS = d.U16();
  s.PermanentDurationSeconds = d.I64();
  s.MaxIntentDurationSeconds = d.I64();
  s.FoundationShareBps = d.U16();
  s.ValidatorShareBps = d.U16();
  s.RetrievalShareBps = d.U16();
  s.CancellationFeeBps = d.U16();
  s.VoluntaryCancellationFeeBPS = d.U16();
  s.EarlyTerminationFeeBPS = d.U16();
  s.ReleaseEpochSeconds = d.I64();
  s.PermanentWindowSeconds = d.I64();
  RETURN_IF_ERROR(d.Finish(
      [](size_t left) { return Errorf("fee snapshot value has %d trailing bytes", {Dec(left)}); }));
  // EncodeFeeSnapshot demands this value, and the version read above went only into a local.
  s.SchemaVersion = kSchemaVersion;
  return s;
}

core::Result<core::Bytes> EncodeUploadSession(const UploadSession& s) {
  if (s.SchemaVersion != kSchemaVersion) {
    return core::Fail(VersionError("upload session", s.SchemaVersion));
  }
  // EncodeFeeSnapshot would refuse this too; testing here lets the message name the session's
  // snapshot.
  if (s.FeeSnapshot.SchemaVersion != kSchemaVersion) {
    return core::Fail(VersionError("session fee snapshot", s.FeeSnapshot.SchemaVersion));
  }
  ASSIGN_OR_RETURN(const core::Bytes snapshot, EncodeFeeSnapshot(s.FeeSnapshot));
  Encoder e(kUploadSessionBytes);
  e.U16(kSchemaVersion);
  e.Bytes(s.Owner);
  e.Bytes(s.Agent);
  e.Bytes(s.GasAccount);
  e.U8(s.Status);
  e.U128(s.TotalLocked);
  e.U128(s.FeeRemaining);
  e.U128(s.GasBudget);
  e.U128(s.RefundedFee);
  e.U128(s.RefundedGas);
  e.Bytes(snapshot);
  e.I64(s.ExpiresUnix);
  e.I64(s.CreatedAtUnix);
  e.I64(s.ClosedAtUnix);
  e.U32(s.IntentCount);
  e.U32(s.OpenIntents);
  e.U32(s.PlannedIntents);
  e.Bytes(s.ClientRefHash);
  e.Bool(s.HasClientRef);
  return std::move(e).Finish();
}

core::Result<UploadSession> DecodeUploadSession(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(VersionError("upload session", v));
  }
  UploadSession s;
  d.Fill(s.Owner);
  d.Fill(s.Agent);
  d.Fill(s.GasAccount);
  s.Status = d.U8();
  s.TotalLocked = d.U128();
  s.FeeRemaining = d.U128();
  s.GasBudget = d.U128();
  s.RefundedFee = d.U128();
  s.RefundedGas = d.U128();
  // The nested decoder gets just its own slice, so its trailing-bytes check applies to the
  // snapshot and not to the rest of the session.
  ASSIGN_OR_RETURN(s.FeeSnapshot, DecodeFeeSnapshot(d.View(kFeeSnapshotBytes)));
  s.ExpiresUnix = d.I64();
  s.CreatedAtUnix = d.I64();
  s.ClosedAtUnix = d.I64();
  s.IntentCount = d.U32();
  s.OpenIntents = d.U32();
  s.PlannedIntents = d.U32();
  d.Fill(s.ClientRefHash);
  ASSIGN_OR_RETURN(s.HasClientRef, d.ReadBool());
  RETURN_IF_ERROR(d.Finish([](size_t left) {
    return Errorf("upload session value has %d trailing bytes", {Dec(left)});
  }));
  s.SchemaVersion = kSchemaVersion;
  return s;
}

// Hashes the tag, a zero byte and the session id, 26 + 1 + 32 = 59 bytes, and keeps the first 20
// bytes of the digest. The same id thus gives the same account, and a change to the tag or layout
// would move the accounts of existing sessions.
Address UploadSessionGasAccount(const Hash& session_id) {
  uint8_t in[kSessionGasTag.size() + 1 + 32];
  std::copy(kSessionGasTag.begin(), kSessionGasTag.end(), in);
  in[kSessionGasTag.size()] = 0;
  std::copy(session_id.begin(), session_id.end(), in + kSessionGasTag.size() + 1);
  const core::Sha256Digest digest = core::Sha256(core::ByteView(in, sizeof(in)));
  Address out;
  std::copy(digest.begin(), digest.begin() + out.size(), out.begin());
  return out;
}

}  // namespace zelk::storage
