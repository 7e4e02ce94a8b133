/*
 * Holds the stored form of sessions and manifests to an exact text, and checks which ids may
 * become part of a file name. Records are filled in, turned into JSON and compared as dumped
 * strings, so a renamed, moved or added member fails the test.
 */
#include "clients/desktop/src/downloads/records/session_records.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/downloads/records/intent_id.h"

namespace zelk::desktop::downloads {
namespace {

TEST(SessionRecordsTest, SessionFileHasItsMembersInOrder) {
  DownloadSession s;
  s.intent_id = "i-1";
  s.file_name = "a.bin";
  s.file_size = 20;
  s.file_root = "ab";
  s.etag = "\"t\"";
  s.chunk_size = 8;
  s.temp_path = "/d/i-1.part";
  // Given out of order on purpose: the indices are written sorted as [0,2], while the sources
  // below keep the order they were given in.
  s.completed = {2, 0};
  s.gateway_url = "https://g.test";
  s.sources_seen = {"retrieval", "gateway"};
  s.endpoints_seen = {"https://n.test"};
  s.started_at = -1;
  s.updated_at = 1700000000123;
  // Visibility and transport were not set above, so their values here come from the record's
  // defaults and the writer.
  EXPECT_EQ(SessionToJson(s).dump(),
            R"({"version":1,"intentId":"i-1","fileName":"a.bin","fileSize":20,"fileRoot":"ab",)"
            R"("etag":"\"t\"","chunkSize":8,"tempPath":"/d/i-1.part","completed":[0,2],)"
            R"("gatewayUrl":"https://g.test","visibility":"public","transport":"range",)"
            R"("sourcesSeen":["retrieval","gateway"],"endpointsSeen":["https://n.test"],)"
            R"("startedAt":-1,"updatedAt":1700000000123})");
}

TEST(SessionRecordsTest, ManifestHasItsMembersInOrder) {
  ShardManifest m;
  m.intent_id = "i-2";
  m.file_name = "b.txt";
  m.file_size = 10;
  m.segment_size = 4;
  m.total_segments = 3;
  m.completed = {1};
  m.visibility = "private";
  m.started_at = 5;
  m.updated_at = 6;
  // The file root was left unset and is still written, as an empty text, so the member is present
  // in the stored record.
  EXPECT_EQ(ManifestToJson(m).dump(),
            R"({"version":1,"intentId":"i-2","fileName":"b.txt","fileSize":10,"fileRoot":"",)"
            R"("segmentSize":4,"totalSegments":3,"completed":[1],"visibility":"private",)"
            R"("transport":"shards","startedAt":5,"updatedAt":6})");
}

// An id becomes the stem of the file names checked below, so separators and the names "." and ".."
// must fail. The limit is 128 characters: 128 pass, 129 do not.
TEST(SessionRecordsTest, IntentIdsThatCouldReachAPathAreRefused) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"abc-DEF.1:2_3", true}, {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
               {"", false}, {"a/b", false}, {"../x", false}, {"..", false}, {".", false},
               {"a\\b", false}, {"a b", false}, {"\xc3\xa9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ValidIntentId(c.id), c.ok);
  }
  EXPECT_EQ(SessionJsonPath("/d", "x").string(), "/d/x.json");
  EXPECT_EQ(DownloadPartPath("/d", "x").string(), "/d/x.part");
  EXPECT_EQ(ShardsManifestPath("/d", "x").string(), "/d/x.shards.json");
  EXPECT_EQ(ShardsPartPath("/d", "x").string(), "/d/x.shards.part");
}

}  // namespace
}  // namespace zelk::desktop::downloads
