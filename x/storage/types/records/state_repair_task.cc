/*
 * Derives a repair task's id and converts the task to and from its stored bytes, with one
 * validation shared by both directions. The encoder validates before it writes; the decoder reads
 * the fields in the same order, then looks for read errors and leftover bytes, and validates last.
 * Since validation recomputes the id, a changed intent, segment or shard without a new TaskID
 * fails both ways.
 */
#include "x/storage/types/records/state_repair_task.h"

#include <string>

#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/double_wrap.h"
#include "x/storage/types/records/epoch_id.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/task_times.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage {
namespace {

using std::to_string;

// "%w: <detail>" over the record's base error.
std::unexpected<core::Error> InvalidRepairTask(std::string_view format,
                                               std::initializer_list<std::string_view> args = {}) {
  // The returned unexpected converts to a Status as well as to a Result, which lets validation and
  // decoding share this helper.
  return core::Fail(Wrapf(ErrInvalidRepairTask(), format, args));
}

}  // namespace

const core::Error& ErrInvalidRepairTask() {
  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid for callers.
  static const core::Error kErr = core::Error::OfKind(kRepairTaskBaseKind, "invalid repair task");
  return kErr;
}

Hash RepairTaskID(const Hash& intent_id, uint16_t segment, uint8_t shard) {
  return taskID(kRepairTaskTag, segment, shard, intent_id);
}

core::Status validateRepairTask(const RepairTask& t) {
  if (t.SchemaVersion != kSchemaVersion)
    return InvalidRepairTask("schema " + to_string(t.SchemaVersion));
  // Both limits are inclusive: segment 150 passes and 151 fails.
  if (t.SegmentIndex > kRepairTaskMaxSegment || t.ShardIndex > kRepairTaskMaxShard) {
    return InvalidRepairTask("segment/shard out of range");
  }
  // The zero intent is tested apart because a TaskID can be correctly derived from it and would
  // otherwise match.
  if (AllZero(t.IntentID) || t.TaskID != RepairTaskID(t.IntentID, t.SegmentIndex, t.ShardIndex)) {
    return InvalidRepairTask("task id does not derive from intent/segment/shard");
  }
  if (t.ShardCID.size() > kRepairTaskMaxCID) {
    return InvalidRepairTask("CID length " + to_string(t.ShardCID.size()));
  }
  // Zero, the default of Reason and Status, is refused, so a new task must set both before it can
  // be encoded.
  if (t.Reason < 1 || t.Reason > kRepairReasonMax)
    return InvalidRepairTask("reason " + to_string(t.Reason));
  if (t.Status < 1 || t.Status > kRepairStatusMax)
    return InvalidRepairTask("status " + to_string(t.Status));
  // Only the sign is tested here; a reward of 2^128 or more passes and is caught by the encoder.
  if (t.Reward && t.Reward->sign() < 0) return InvalidRepairTask("negative reward");
  if (t.EpochID.size() > kRepairTaskMaxEpochID) return InvalidRepairTask("epoch id too long");
  // The epoch id is optional: an empty one skips parsing.
  if (!t.EpochID.empty()) {
    if (auto n = ParseEpochID(t.EpochID); !n) return InvalidRepairTask("%v", {n.error().Text()});
  }
  const std::string_view negative = FirstNegativeTime({{t.CreatedAtUnix, "created"},
                                                       {t.DeadlineUnix, "deadline"},
                                                       {t.CompletedAtUnix, "completed"},
                                                       {t.ClaimDeadlineUnix, "claim deadline"},
                                                       {t.RetainUntilUnix, "retention"}});
  if (!negative.empty()) return InvalidRepairTask("negative %s timestamp", {negative});
  return {};
}

core::Result<core::Bytes> EncodeRepairTask(const RepairTask& t) {
  if (auto ok = validateRepairTask(t); !ok) return core::Fail(ok.error());
  Encoder e;
  e.U16(t.SchemaVersion);
  e.Bytes(t.TaskID);
  e.Bytes(t.IntentID);
  e.U16(t.SegmentIndex);
  e.U8(t.ShardIndex);
  e.Bytes16(core::AsBytes(t.ShardCID));
  e.Bytes(t.ShardHash);
  e.U64(t.ShardSize);
  e.U8(t.Reason);
  e.U8(t.Status);
  e.U128(t.Reward);
  // Tested right after the reward, the one field whose value may still not fit its width, so that
  // the message can name it.
  if (const core::Error* err = e.Err()) {
    return core::Fail(WrapfBoth(ErrInvalidRepairTask(), *err, "reward: %w", {err->Text()}));
  }
  e.I64(t.CreatedAtUnix);
  e.I64(t.DeadlineUnix);
  e.I64(t.CompletedAtUnix);
  e.I64(t.ClaimDeadlineUnix);
  e.I64(t.RetainUntilUnix);
  e.U32(t.AssigneeID);
  e.U32(t.ProofLeafIndex);
  e.U32(t.ProofLeafSize);
  e.Bytes16(core::AsBytes(t.EpochID));
  return e.BytesCopy();
}

core::Result<RepairTask> DecodeRepairTask(core::ByteView value) {
  Decoder d(value);
  RepairTask t;
  t.SchemaVersion = d.U16();
  if (t.SchemaVersion != kSchemaVersion) {
    return InvalidRepairTask("schema " + to_string(t.SchemaVersion));
  }
  d.Fill(t.TaskID);
  d.Fill(t.IntentID);
  t.SegmentIndex = d.U16();
  t.ShardIndex = d.U8();
  const uint16_t cid_len = d.U16();
  // Checked before the text is read, so a prefix of 513 is refused whatever bytes follow.
  if (cid_len > kRepairTaskMaxCID) {
    return InvalidRepairTask("CID length " + to_string(cid_len));
  }
  t.ShardCID = d.Text(cid_len);
  d.Fill(t.ShardHash);
  t.ShardSize = d.U64();
  t.Reason = d.U8();
  t.Status = d.U8();
  t.Reward = d.U128();
  t.CreatedAtUnix = d.I64();
  t.DeadlineUnix = d.I64();
  t.CompletedAtUnix = d.I64();
  t.ClaimDeadlineUnix = d.I64();
  t.RetainUntilUnix = d.I64();
  t.AssigneeID = d.U32();
  t.ProofLeafIndex = d.U32();
  t.ProofLeafSize = d.U32();
  const uint16_t epoch_len = d.U16();
  if (epoch_len > kRepairTaskMaxEpochID) {
    return InvalidRepairTask("epoch id length " + to_string(epoch_len));
  }
  t.EpochID = d.Text(epoch_len);
  // Tested before validation so that a cut-off value is reported as such, and not by whichever
  // rule its unread fields break.
  if (const core::Error* err = d.Err()) return core::Fail(*err);
  if (d.Remaining() != 0) return InvalidRepairTask("trailing bytes");
  if (auto ok = validateRepairTask(t); !ok) return core::Fail(ok.error());
  return t;
}

}  // namespace zelk::storage
