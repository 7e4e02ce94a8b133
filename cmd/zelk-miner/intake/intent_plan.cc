/*
 * Turns the gateway's JSON text into an IntentPlan in one pass: the three top-level strings, then
 * the segments with their hashes, then the assignments. Each failing step returns its error at
 * once, so the caller gets a whole plan or none. ListOf yields pointers to JSON elements instead
 * of copies, so the record a list came from has to stay in scope while the list is walked.
 */
#include "cmd/zelk-miner/intake/intent_plan.h"

#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

// The elements of a list field: null or absent is none, anything but an array a type error.
core::Result<std::vector<const nlohmann::ordered_json*>> ListOf(const core::GoRecord& rec,
                                                               std::string_view key,
                                                               std::string_view type) {
  std::vector<const nlohmann::ordered_json*> out;
  const auto* v = rec.Find(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) {
    // A string under "segments", for example, gives "json: cannot unmarshal string into Go struct
    // field main.intentPlanView.segments of type []".
    return core::Fail("json: cannot unmarshal " + std::string(v->type_name()) +
                      " into Go struct field " + std::string(type) + "." + std::string(key) +
                      " of type []");
  }
  for (const auto& e : *v) out.push_back(&e);
  return out;
}

}  // namespace

core::Result<IntentPlan> ParseIntentPlan(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Parse(body, "main.intentPlanView"));
  IntentPlan plan;
  RETURN_IF_ERROR(rec.String("intent_id", plan.intent_id));
  RETURN_IF_ERROR(rec.String("user", plan.user));
  RETURN_IF_ERROR(rec.String("file_root", plan.file_root));
  // A body without this key still parses, to a plan with no segments, so success does not show
  // that the gateway named any.
  ASSIGN_OR_RETURN(auto segments, ListOf(rec, "segments", "main.intentPlanView"));
  for (const auto* s : segments) {
    ASSIGN_OR_RETURN(core::GoRecord sr, core::GoRecord::Of(s, "main.planSegment"));
    PlanSegment seg;
    RETURN_IF_ERROR(sr.Int64("segment_id", seg.segment_id));
    RETURN_IF_ERROR(sr.String("segment_root", seg.segment_root));
    ASSIGN_OR_RETURN(auto hashes, ListOf(sr, "shard_hashes", "main.planSegment"));
    for (const auto* h : hashes) {
      if (h->is_null()) {
        // A null hash is kept as an empty string so that later hashes keep their positions: ["a",
        // null, "b"] gives three entries with "b" at index 2.
        seg.shard_hashes.emplace_back();
      } else if (h->is_string()) {
        seg.shard_hashes.push_back(h->get<std::string>());
      } else {
        return core::Fail("json: cannot unmarshal " + std::string(h->type_name()) +
                          " into Go struct field main.planSegment.shard_hashes of type string");
      }
    }
    plan.segments.push_back(std::move(seg));
  }
  ASSIGN_OR_RETURN(auto assignments, ListOf(rec, "assignments", "main.intentPlanView"));
  for (const auto* a : assignments) {
    ASSIGN_OR_RETURN(core::GoRecord ar, core::GoRecord::Of(a, "main.planAssignment"));
    PlanAssignment as;
    RETURN_IF_ERROR(ar.String("miner_address", as.miner_address));
    RETURN_IF_ERROR(ar.Int64("segment_id", as.segment_id));
    RETURN_IF_ERROR(ar.Int64("shard_index", as.shard_index));
    RETURN_IF_ERROR(ar.String("shard_hash", as.shard_hash));
    RETURN_IF_ERROR(ar.Int64("shard_size", as.shard_size));
    plan.assignments.push_back(std::move(as));
  }
  return plan;
}

}  // namespace zelk::miner
