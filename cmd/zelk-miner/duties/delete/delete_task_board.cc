/*
 * Turns the JSON body of one board page into typed rows, in the order of the list. The page object
 * is parsed first, then its task list is checked and read row by row. The first error at any level
 * is returned in place of the rows, so a caller never gets part of a page.
 */
#include "cmd/zelk-miner/duties/delete/delete_task_board.h"

#include <nlohmann/json.hpp>

#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

// Only the JSON form of the values is read here; whether a task id agrees with the row's other
// fields is not compared.
core::Result<DeleteTaskRow> ReadRow(const nlohmann::ordered_json& value) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Of(&value, "main.deleteTaskView"));
  DeleteTaskRow row;
  RETURN_IF_ERROR(rec.String("task_id", row.task_id));
  RETURN_IF_ERROR(rec.String("intent_id", row.intent_id));
  RETURN_IF_ERROR(rec.String("shard_hash", row.shard_hash));
  RETURN_IF_ERROR(rec.String("shard_cid", row.shard_cid));
  RETURN_IF_ERROR(rec.String("status", row.status));
  RETURN_IF_ERROR(rec.Int64("deadline_unix", row.deadline_unix));
  RETURN_IF_ERROR(rec.String("miner_address", row.miner_address));
  RETURN_IF_ERROR(rec.Int32("segment_index", row.segment_index));
  RETURN_IF_ERROR(rec.Int32("shard_index", row.shard_index));
  RETURN_IF_ERROR(rec.String("reason", row.reason));
  return row;
}

}  // namespace

core::Result<std::vector<DeleteTaskRow>> ReadDeleteTaskPage(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord page, core::GoRecord::Parse(body, "main.deleteTasksPage"));
  std::vector<DeleteTaskRow> rows;
  const nlohmann::ordered_json* list = page.Find("tasks");
  // A missing or null list is an empty page, not an error.
  if (list == nullptr || list->is_null()) return rows;
  if (!list->is_array()) {
    return core::Fail("json: cannot unmarshal " + std::string(core::GoKindOf(*list)) +
                      " into Go struct field main.deleteTasksPage.tasks of type "
                      "[]main.deleteTaskView");
  }
  rows.reserve(list->size());
  for (const auto& v : *list) {
    ASSIGN_OR_RETURN(DeleteTaskRow row, ReadRow(v));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelk::miner
