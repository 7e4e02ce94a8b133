/*
 * Turns the JSON body into a SignBatchRequest, stopping at the first field that fails. Row counts,
 * grid ranges and hashes are not judged here but in BatchSigner::Sign.
 */
#include "cmd/zelk-miner/intake/sign_batch_request.h"

#include "cmd/zelk-miner/intake/upload_request.h"
#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {

core::Result<SignBatchRequest> ParseSignBatchRequest(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Parse(body, "main.signBatchRequest"));
  SignBatchRequest req;
  RETURN_IF_ERROR(rec.String("intent_id", req.intent_id));
  RETURN_IF_ERROR(rec.Uint32("miner_id", req.miner_id));
  const auto* rows = rec.Find("rows");
  // Missing or null rows parse as an empty list, which Sign then refuses as a receipt count of 0.
  if (rows == nullptr || rows->is_null()) return req;
  if (!rows->is_array()) {
    return core::Fail("json: cannot unmarshal " + std::string(rows->type_name()) +
                      " into Go struct field main.signBatchRequest.rows of type []main.signBatchRow");
  }
  for (const auto& r : *rows) {
    ASSIGN_OR_RETURN(core::GoRecord rr, core::GoRecord::Of(&r, "main.signBatchRow"));
    SignBatchRow row;
    RETURN_IF_ERROR(rr.Int64("segment_index", row.segment_index));
    RETURN_IF_ERROR(rr.Int64("shard_index", row.shard_index));
    RETURN_IF_ERROR(rr.String("shard_hash", row.shard_hash));
    RETURN_IF_ERROR(rr.Int64("shard_size", row.shard_size));
    // An absent or null envelope leaves auth unset, and Sign names the row that lacks it; one that
    // is present but malformed fails the whole document.
    if (const auto* auth = rr.Find("auth"); auth != nullptr && !auth->is_null()) {
      ASSIGN_OR_RETURN(core::GoRecord a, core::GoRecord::Of(auth, "uploadauth.Envelope"));
      ASSIGN_OR_RETURN(row.auth, ParseEnvelope(a));
    }
    req.rows.push_back(std::move(row));
  }
  return req;
}

}  // namespace zelk::miner
