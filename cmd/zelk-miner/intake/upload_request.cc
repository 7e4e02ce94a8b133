/*
 * Turns the JSON text of an upload into an UploadRequest, one field at a time through a GoRecord.
 * The first step that fails ends the parse with its error, so a caller gets either a whole request
 * or none. The nested authorization object goes through ParseEnvelope, which takes a record that
 * is already open and so serves other documents as well.
 */
#include "cmd/zelk-miner/intake/upload_request.h"

#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {

core::Result<uploadauth::Envelope> ParseEnvelope(const core::GoRecord& rec) {
  uploadauth::Envelope env;
  RETURN_IF_ERROR(rec.String("signature", env.signature));
  RETURN_IF_ERROR(rec.Uint64("nonce", env.nonce));
  RETURN_IF_ERROR(rec.Uint64("expiry", env.expiry));
  return env;
}

core::Result<UploadRequest> ParseUploadRequest(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord rec,
                   core::GoRecord::Parse(body, "main.uploadRequest", kMaxUploadDocument));
  UploadRequest r;
  RETURN_IF_ERROR(rec.String("intent_id", r.intent_id));
  RETURN_IF_ERROR(rec.String("user", r.user));
  RETURN_IF_ERROR(rec.String("file_root", r.file_root));
  RETURN_IF_ERROR(rec.Int64("segment_id", r.segment_id));
  RETURN_IF_ERROR(rec.String("segment_root", r.segment_root));
  RETURN_IF_ERROR(rec.Int64("shard_index", r.shard_index));
  RETURN_IF_ERROR(rec.String("shard_id", r.shard_id));
  RETURN_IF_ERROR(rec.String("shard_hash", r.shard_hash));
  RETURN_IF_ERROR(rec.String("shard_cid", r.shard_cid));
  RETURN_IF_ERROR(rec.Int64("shard_size", r.shard_size));
  RETURN_IF_ERROR(rec.String("policy_hash", r.policy_hash));
  RETURN_IF_ERROR(rec.String("data_base64", r.data_base64));
  // A missing `auth` and an explicit null both leave r.auth without a value; anything else has to
  // open as a record, or the whole document fails.
  if (const auto* auth = rec.Find("auth"); auth != nullptr && !auth->is_null()) {
    ASSIGN_OR_RETURN(core::GoRecord a, core::GoRecord::Of(auth, "uploadauth.Envelope"));
    ASSIGN_OR_RETURN(r.auth, ParseEnvelope(a));
  }
  // `auth_refused` and `leaf_size` still hold their defaults here; later steps set them.
  return r;
}

}  // namespace zelk::miner
