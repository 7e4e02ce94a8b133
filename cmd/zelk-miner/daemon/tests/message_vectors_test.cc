// The messages the miner and the desktop interface both send, as the miner encodes them, against
// testing/vectors/miner_messages.json. The interface's own encoder is checked against the same
// file (clients/desktop/ui/src/chain/tx/minerMessages.test.ts), so the two stay byte-identical.
// With ZELK_WRITE_MINER_MESSAGES=1 the test writes the file's values from this encoder instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "cmd/zelk-miner/daemon/ensure_registered.h"
#include "cmd/zelk-miner/duties/capacity/capacity_scale.h"
#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/vectors/vector_file.h"

namespace zelk::miner {
namespace {

using nlohmann::json;

constexpr const char* kMessagesFile = "testing/vectors/miner_messages.json";

struct VectorsFixture : testing::MinerFixture {
  VectorsFixture() : MinerFixture("message-vectors") {}
};

// The type URL and bytes the miner's encoder gives for one entry's inputs.
std::pair<std::string, core::Bytes> EncodeMinerVector(VectorsFixture& f, const json& e) {
  const std::string kind = e.at("kind").get<std::string>();
  f.miner->address = e.at("signer").get<std::string>();
  if (kind == "register_miner") {
    f.miner->endpoint = e.at("endpoint").get<std::string>();
    f.miner->capacity = std::stoull(e.at("capacity_bytes").get<std::string>());
    f.miner->pub_key_hex = e.at("public_key").get<std::string>();
    auto stake = core::ParseIntegerLiteral(e.at("stake").get<std::string>(), 256);
    EXPECT_TRUE(stake.has_value());
    auto msg = RegisterMinerMessage(*f.miner, stake.value_or(core::BigInt(0)));
    EXPECT_TRUE(msg.has_value());
    return msg ? std::pair{msg->type_url, msg->value} : std::pair<std::string, core::Bytes>{};
  }
  EXPECT_EQ(kind, "adjust_capacity");
  storage::MsgAdjustCapacity msg;
  msg.Signer = f.miner->address;
  msg.NewCapacityBytes = std::stoull(e.at("new_capacity_bytes").get<std::string>());
  return {std::string(kMsgAdjustCapacityTypeURL), msg.Marshal().value()};
}

TEST(MinerMessageVectorsTest, EncodingMatchesTheSharedFile) {
  const bool write = std::getenv("ZELK_WRITE_MINER_MESSAGES") != nullptr;
  json doc = vectors::VectorFile(kMessagesFile);
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["messages"].empty());
  for (json& e : doc["messages"]) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    VectorsFixture f;
    auto [type_url, bytes] = EncodeMinerVector(f, e);
    if (write) {
      e["type_url"] = type_url;
      e["value"] = core::HexEncode(bytes);
      continue;
    }
    EXPECT_EQ(type_url, e.at("type_url").get<std::string>());
    EXPECT_EQ(core::HexEncode(bytes), e.at("value").get<std::string>());
  }
  if (write) std::ofstream(vectors::SourcePath(kMessagesFile)) << doc.dump(2) << "\n";
}

}  // namespace
}  // namespace zelk::miner
