/*
 * Decodes the shard grid of an intent from JSON into plain structs. DecodeShardGrid reads the
 * top-level record and passes the elements of "shards" to DecodeRow, which uses Int32Field for the
 * two index fields. The first error at any level ends the decoding, so a caller gets a whole grid
 * or none.
 */
#include "cmd/zelk-miner/gateway/shard_grid.h"

#include <limits>

#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

constexpr std::string_view kRowType = "main.segmentShardView";

core::Status Int32Field(const core::GoRecord& rec, const char* key, int32_t& out) {
  // Seeded with the current value, so a key that leaves `wide` untouched leaves `out` as it was.
  int64_t wide = out;
  RETURN_IF_ERROR(rec.Int64(key, wide));
  // Checked before the cast: 2147483648 fits in int64 but is one above the int32 maximum and would
  // change its value when narrowed.
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    return core::Fail("json: cannot unmarshal number " + std::to_string(wide) +
                      " into Go struct field " + std::string(kRowType) + "." + key +
                      " of type int32");
  }
  out = static_cast<int32_t>(wide);
  return {};
}

core::Result<SegmentShardRow> DecodeRow(const nlohmann::ordered_json& value) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Of(&value, kRowType));
  SegmentShardRow row;
  RETURN_IF_ERROR(Int32Field(rec, "segment_id", row.segment_id));
  RETURN_IF_ERROR(Int32Field(rec, "shard_index", row.shard_index));
  RETURN_IF_ERROR(rec.String("miner_address", row.miner_address));
  RETURN_IF_ERROR(rec.String("endpoint", row.endpoint));
  RETURN_IF_ERROR(rec.String("shard_hash", row.shard_hash));
  RETURN_IF_ERROR(rec.String("shard_cid", row.shard_cid));
  RETURN_IF_ERROR(rec.Int64("shard_size", row.shard_size));
  // The optional stays empty when nothing is read into it, and such a row counts as not committed.
  std::optional<bool> committed;
  RETURN_IF_ERROR(rec.Bool("committed", committed));
  row.committed = committed.value_or(false);
  return row;
}

}  // namespace

core::Result<ShardGrid> DecodeShardGrid(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Parse(body, "main.shardGridView"));
  ShardGrid grid;
  RETURN_IF_ERROR(rec.String("intent_id", grid.intent_id));
  const nlohmann::ordered_json* shards = rec.Find("shards");
  // A grid without shards is a valid answer and keeps the intent id already read.
  if (shards == nullptr || shards->is_null()) return grid;
  if (!shards->is_array()) {
    return core::Fail("json: cannot unmarshal " + std::string(shards->type_name()) +
                      " into Go struct field main.shardGridView.shards of type "
                      "[]main.segmentShardView");
  }
  for (const auto& v : *shards) {
    ASSIGN_OR_RETURN(SegmentShardRow row, DecodeRow(v));
    grid.shards.push_back(std::move(row));
  }
  return grid;
}

}  // namespace zelk::miner
