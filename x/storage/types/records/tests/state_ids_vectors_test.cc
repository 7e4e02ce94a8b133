// Known answers for the tagged part hash, record ids and the repair and delete task ids,
// computed by testing/vectors/records/state_ids.py with python3's hashlib.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/types/records/record_id.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_repair_task.h"

namespace zelk::storage {
namespace {

using nlohmann::json;

// The cases of one section of state_ids.json (read once); a missing file or section fails.
const json& Cases(const char* section) {
  return vectors::VectorSection("testing/vectors/records/state_ids.json", section);
}

// Malformed hex is recorded as a failure without ending the test, and an empty byte string stands
// in so that the remaining cases still run.
core::Bytes Bytes(const json& hex) {
  auto b = core::HexDecode(hex.get<std::string>());
  EXPECT_TRUE(b.has_value());
  return b ? *b : core::Bytes();
}

// A field of the wrong length fails the check below but is still copied as far as it fits: a short
// one leaves zeros at the end, a long one loses its tail, and h is not overrun.
Hash H(const json& hex) {
  const core::Bytes b = Bytes(hex);
  Hash h{};
  EXPECT_EQ(b.size(), h.size());
  std::copy_n(b.begin(), std::min(b.size(), h.size()), h.begin());
  return h;
}

std::string Hex(const Hash& h) { return core::HexEncode(h); }

TEST(StateIdsVectorsTest, HashParts) {
  for (const json& c : Cases("hash_parts")) {
    SCOPED_TRACE(c.dump());
    const core::Bytes tag = Bytes(c["tag_hex"]);
    std::vector<core::Bytes> parts;
    for (const json& p : c["parts_hex"]) parts.push_back(Bytes(p));
    // The views borrow the bytes held in parts, so they are made once parts is complete, and parts
    // must outlive the hashParts call.
    std::vector<core::ByteView> views(parts.begin(), parts.end());
    EXPECT_EQ(Hex(hashParts(core::AsText(tag), views)), c["digest"].get<std::string>());
  }
}

TEST(StateIdsVectorsTest, RecordID) {
  for (const json& c : Cases("record_id")) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(Hex(RecordID(c["chain_id"].get<std::string>(), H(c["collection_id"]),
                           H(c["intent_id"]), H(c["parent_record"]), c["kind"].get<std::string>(),
                           c["key"].get<std::string>(), H(c["manifest_root"]))),
              c["id"].get<std::string>());
  }
}

TEST(StateIdsVectorsTest, RepairTaskID) {
  for (const json& c : Cases("repair_task_id")) {
    SCOPED_TRACE(c.dump());
    // nlohmann's get narrows numbers without a range check, so the file must keep segment below
    // 65536 and shard below 256; a shard of 256 would be hashed as 0.
    EXPECT_EQ(Hex(RepairTaskID(H(c["intent_id"]), c["segment"].get<uint16_t>(),
                               c["shard"].get<uint8_t>())),
              c["id"].get<std::string>());
  }
}

TEST(StateIdsVectorsTest, DeleteTaskID) {
  for (const json& c : Cases("delete_task_id")) {
    SCOPED_TRACE(c.dump());
    DeleteTask t;
    t.IntentID = H(c["intent_id"]);
    t.MinerID = c["miner_id"].get<uint32_t>();
    t.ShardHash = H(c["shard_hash"]);
    t.SegmentIndex = c["segment"].get<uint16_t>();
    t.ShardIndex = c["shard"].get<uint8_t>();
    t.Reason = c["reason"].get<uint8_t>();
    // The generation is decimal text in the JSON, parsed over the full unsigned 64-bit range.
    // stoull throws when the text has no leading number or is too large, which fails the test.
    t.Generation = std::stoull(c["generation"].get<std::string>());
    EXPECT_EQ(Hex(DeleteTaskIDOf(t)), c["id"].get<std::string>());
  }
}

}  // namespace
}  // namespace zelk::storage
