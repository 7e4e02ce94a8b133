/*
 * Validates, writes and reads delete tasks, whose stored id must equal the one recomputed from
 * their other fields. Encoding validates first and then writes the fields in a fixed order, which
 * decoding repeats read for read. Decoding then checks three things in turn: the decoder's own
 * error, bytes left over, and the same validation that encoding uses.
 */
#include "x/storage/types/records/state_delete_task.h"

#include <string>

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/task_times.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage {
namespace {

using std::to_string;

// "%w: <detail>" over the record's base error.
std::unexpected<core::Error> InvalidDeleteTask(std::string_view format,
                                               std::initializer_list<std::string_view> args = {}) {
  // Some callers pass a finished text without args. What they join in is a decimal number, so it
  // brings no format verb with it.
  return core::Fail(Wrapf(ErrInvalidDeleteTask(), format, args));
}

}  // namespace

const core::Error& ErrInvalidDeleteTask() {
  static const core::Error kErr = core::Error::New("invalid delete task");
  return kErr;
}

// ShardCID, Status and the four times stay out of the id, so a task keeps its id when its status
// changes. A change to one of the seven fields passed here needs a new TaskID, or
// validateDeleteTask refuses the task.
Hash DeleteTaskIDOf(const DeleteTask& t) {
  return DeleteTaskID(t.SegmentIndex, t.ShardIndex, t.MinerID, t.Reason, t.Generation, t.IntentID,
                      t.ShardHash);
}

core::Status validateDeleteTask(const DeleteTask& t) {
  if (t.SchemaVersion != kSchemaVersion)
    return InvalidDeleteTask("schema " + to_string(t.SchemaVersion));
  if (t.Generation == 0) return InvalidDeleteTask("generation must be nonzero");
  if (t.TaskID != DeleteTaskIDOf(t))
    return InvalidDeleteTask("task ID does not match obligation identity");
  // Both bounds are inclusive. An index out of range can still go with a matching id, because the
  // id is computed from whatever index the task holds, so this test is needed besides the one
  // above.
  if (t.SegmentIndex > kDeleteTaskMaxSegment || t.ShardIndex > kDeleteTaskMaxShard) {
    return InvalidDeleteTask("segment/shard out of range");
  }
  if (t.ShardCID.size() > kDeleteTaskMaxCID) {
    return InvalidDeleteTask("CID length " + to_string(t.ShardCID.size()));
  }
  if (t.Reason < 1 || t.Reason > kDeleteTaskReasonMax) {
    // to_string widens the u8 to int, so a reason of 3 reads "reason 3" and not as a character.
    return InvalidDeleteTask("reason " + to_string(t.Reason));
  }
  if (t.Status < 1 || t.Status > kDeleteTaskStatusMax) {
    return InvalidDeleteTask("status " + to_string(t.Status));
  }
  // The result is the label of the offending time, which fills the %s of the message; an empty
  // result means that no time was refused.
  const std::string_view negative = FirstNegativeTime({{t.CreatedAtUnix, "created"},
                                                       {t.DeadlineUnix, "deadline"},
                                                       {t.CompletedAtUnix, "completed"},
                                                       {t.RetainUntilUnix, "retention"}});
  if (!negative.empty()) return InvalidDeleteTask("negative %s timestamp", {negative});
  return {};
}

core::Result<core::Bytes> EncodeDeleteTask(const DeleteTask& t) {
  if (auto ok = validateDeleteTask(t); !ok) return core::Fail(ok.error());
  Encoder e;
  e.U16(t.SchemaVersion);
  e.Bytes(t.TaskID);
  e.Bytes(t.IntentID);
  e.U32(t.MinerID);
  e.U16(t.SegmentIndex);
  e.U8(t.ShardIndex);
  e.U64(t.Generation);
  // The length prefix makes this the one field of variable width: a CID of 59 bytes gives a value
  // of 149 + 59 = 208 bytes.
  e.Bytes16(core::AsBytes(t.ShardCID));
  e.Bytes(t.ShardHash);
  e.U8(t.Reason);
  e.U8(t.Status);
  e.I64(t.CreatedAtUnix);
  e.I64(t.DeadlineUnix);
  e.I64(t.CompletedAtUnix);
  e.I64(t.RetainUntilUnix);
  return e.BytesCopy();
}

core::Result<DeleteTask> DecodeDeleteTask(core::ByteView value) {
  Decoder d(value);
  DeleteTask t;
  t.SchemaVersion = d.U16();
  // Tested before the other fields are read, so a value of another schema is reported as such and
  // not as a broken field.
  if (t.SchemaVersion != kSchemaVersion)
    return InvalidDeleteTask("schema " + to_string(t.SchemaVersion));
  d.Fill(t.TaskID);
  d.Fill(t.IntentID);
  t.MinerID = d.U32();
  t.SegmentIndex = d.U16();
  t.ShardIndex = d.U8();
  t.Generation = d.U64();
  const uint16_t cid_len = d.U16();
  // The bound applies before the text is read: a prefix of 600 fails here however many bytes
  // follow it.
  if (cid_len > kDeleteTaskMaxCID) return InvalidDeleteTask("CID length " + to_string(cid_len));
  t.ShardCID = d.Text(cid_len);
  d.Fill(t.ShardHash);
  t.Reason = d.U8();
  t.Status = d.U8();
  t.CreatedAtUnix = d.I64();
  t.DeadlineUnix = d.I64();
  t.CompletedAtUnix = d.I64();
  t.RetainUntilUnix = d.I64();
  // The reads above do not report failure one by one, so a value that ends early is caught here,
  // before its fields are judged. The error is passed on without the base error of the record.
  if (const core::Error* err = d.Err()) return core::Fail(*err);
  // Without this test, a value with extra bytes at its end would decode to the same task as the
  // value without them.
  if (d.Remaining() != 0) return InvalidDeleteTask("trailing bytes");
  if (auto ok = validateDeleteTask(t); !ok) return core::Fail(ok.error());
  return t;
}

}  // namespace zelk::storage
