// The desktop's ranged download against fakenet in node mode: the gateway there assembles each
// requested range from the miners' shards, and the engine's HEAD probe, ranged chunks (which
// cross the stored segments' edges), size and root checks and move into place all run over
// loopback HTTP as they would against a public gateway.
#include <gtest/gtest.h>

#include <string>

#include "clients/desktop/src/downloads/ranged/tests/harness.h"
#include "testing/fakenet/node/testing/stored_file_net.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::Content;
using testing::Harness;
using testing::ReadText;

constexpr uint32_t kNodeSegment = 65'536;
constexpr size_t kNodeFileSize = 3 * kNodeSegment + 3'392;
constexpr uint64_t kNodeChunk = 50'000;  // four chunks, three of them across a segment's edge

class NodeRangedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.Start().has_value());
    auto stored = net_.Store(content_, kNodeSegment);
    ASSERT_TRUE(stored.has_value()) << stored.error().Text();
    stored_ = *stored;
  }
  ordered_json Options() const {
    ordered_json roots = ordered_json::array();
    for (const std::string& r : stored_.segment_roots) roots.push_back(r);
    return {{"intentId", stored_.intent_id}, {"gatewayUrl", net_.GatewayUrl()},
            {"fileSize", kNodeFileSize},         {"fileRoot", "0x" + stored_.file_root},
            {"segmentRoots", roots},         {"segmentSize", kNodeSegment},
            {"fileName", "field-notes.bin"}};
  }

  fakenet::nodetest::StoredFileNet net_;
  const std::string content_ = Content(kNodeFileSize);
  fakenet::nodetest::StoredFileNet::Stored stored_;
  Harness h_{kNodeChunk};
};

TEST_F(NodeRangedDownloadTest, TheFileComesInRangesFromTheMinersShardsAndIsMovedIntoPlace) {
  auto snapshot = h_.ranged->Start(Options());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
  EXPECT_EQ((*snapshot)["error"], "");
  EXPECT_EQ((*snapshot)["bytesDone"], kNodeFileSize);
  EXPECT_EQ((*snapshot)["completedChunks"], 4);
  EXPECT_EQ((*snapshot)["sources"], ordered_json::array({"gateway"}));
  EXPECT_TRUE(ReadText(h_.Downloads() / "field-notes.bin") == content_);
}

TEST_F(NodeRangedDownloadTest, LostShardsAreRebuiltAndASegmentBeyondRepairFailsTheDownload) {
  for (const auto& hashes : stored_.shard_hashes) net_.DropShard(hashes[0]);
  auto rebuilt = h_.ranged->Start(Options());
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().Text();
  EXPECT_EQ((*rebuilt)["status"], "completed") << rebuilt->dump();
  EXPECT_TRUE(ReadText(h_.Downloads() / "field-notes.bin") == content_);

  // Another download of another file whose last segment has only three shards left: the
  // gateway's 502 is retried, then ends the download with it.
  auto other = net_.Store(Content(kNodeFileSize - 1), kNodeSegment);
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  for (int slot : {0, 1, 2}) net_.DropShard(other->shard_hashes.back()[slot]);
  ordered_json options = Options();
  options["intentId"] = other->intent_id;
  options["fileSize"] = kNodeFileSize - 1;
  options["fileRoot"] = "0x" + other->file_root;
  options["segmentRoots"] = other->segment_roots;
  auto failed = h_.ranged->Start(options);
  ASSERT_TRUE(failed.has_value()) << failed.error().Text();
  EXPECT_EQ((*failed)["status"], "error") << failed->dump();
  EXPECT_EQ((*failed)["error"], "download range returned HTTP 502");
}

}  // namespace
}  // namespace zelk::desktop::downloads
