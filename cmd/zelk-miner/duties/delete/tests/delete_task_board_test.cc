/*
 * Checks how ReadDeleteTaskPage turns a JSON body into rows: field by field for a full row, then
 * for bodies without tasks, then for bodies it must refuse. Refusals are compared as whole texts,
 * which follow the wording of Go's encoding/json.
 */
#include "cmd/zelk-miner/duties/delete/delete_task_board.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

// The first row fills each field checked below, with a negative deadline to show that the value is
// signed. The second has an upper-case key, which must still match, and a null index, which must
// read as 0.
TEST(DeleteTaskBoardTest, ReadsRowsAndIgnoresUnknownKeys) {
  auto rows = ReadDeleteTaskPage(R"({"tasks": [
      {"task_id": "delete_a", "intent_id": "intent_1", "shard_hash": "ab", "shard_cid": "bafk",
       "status": "pending", "deadline_unix": -5, "miner_address": "cosmos1m",
       "segment_index": 150, "shard_index": 5, "reason": "miner_drain", "reward": "0",
       "miner_address_evm": "0xM"},
      {"TASK_ID": "delete_b", "segment_index": null}],
    "returned": 2})");
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  const DeleteTaskRow& a = (*rows)[0];
  EXPECT_EQ(a.task_id, "delete_a");
  EXPECT_EQ(a.intent_id, "intent_1");
  EXPECT_EQ(a.shard_hash, "ab");
  EXPECT_EQ(a.shard_cid, "bafk");
  EXPECT_EQ(a.status, "pending");
  EXPECT_EQ(a.deadline_unix, -5);
  EXPECT_EQ(a.miner_address, "cosmos1m");
  EXPECT_EQ(a.segment_index, 150);
  EXPECT_EQ(a.shard_index, 5);
  EXPECT_EQ(a.reason, std::string(kDrainReason));
  EXPECT_EQ((*rows)[1].task_id, "delete_b");
  EXPECT_EQ((*rows)[1].segment_index, 0);
}

// A missing, null or empty list, and even a body that is just null, all mean no tasks rather than
// an error.
TEST(DeleteTaskBoardTest, EmptyPages) {
  for (const char* body : {"{}", R"({"tasks": null})", R"({"tasks": []})", "null"}) {
    SCOPED_TRACE(body);
    auto rows = ReadDeleteTaskPage(body);
    ASSERT_TRUE(rows.has_value()) << rows.error().Text();
    EXPECT_TRUE(rows->empty());
  }
}

// 2147483648 is 2^31, one more than an int32 holds. An overflowing or fractional number is quoted
// in the message, while a value of the wrong type is named only by its type.
TEST(DeleteTaskBoardTest, Refusals) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"[]", "json: cannot unmarshal array into Go value of type main.deleteTasksPage"},
      {R"({"tasks": {}})",
       "json: cannot unmarshal object into Go struct field main.deleteTasksPage.tasks of type "
       "[]main.deleteTaskView"},
      {R"({"tasks": [7]})", "json: cannot unmarshal number into Go value of type main.deleteTaskView"},
      {R"({"tasks": [{"deadline_unix": "5"}]})",
       "json: cannot unmarshal string into Go struct field main.deleteTaskView.deadline_unix of "
       "type int64"},
      {R"({"tasks": [{"segment_index": 2147483648}]})",
       "json: cannot unmarshal number 2147483648 into Go struct field "
       "main.deleteTaskView.segment_index of type int32"},
      {R"({"tasks": [{"shard_index": 1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field main.deleteTaskView.shard_index "
       "of type int32"},
      {R"({"tasks": [{"task_id": 1}]})",
       "json: cannot unmarshal number into Go struct field main.deleteTaskView.task_id of type "
       "string"},
      {"{", "invalid JSON"},
  };
  // The trace prints the body, since the cases have no names of their own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto rows = ReadDeleteTaskPage(c.body);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
