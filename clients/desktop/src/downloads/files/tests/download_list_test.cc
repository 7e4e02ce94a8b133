/*
 * Checks the listing of unfinished downloads that is built from the record files in a folder.
 * Session and Manifest make the JSON of the two record kinds, range and shards; each test writes
 * such records, with or without the part file beside them, and compares what ListDownloads
 * returns. Unusable or finished records must be left out without disturbing the others.
 */
#include "clients/desktop/src/downloads/files/download_list.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/downloads/files/tests/temp_dir.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::TempDir;
using testing::WriteText;

// A 20-byte file in chunks of 8 has three chunks, of 8, 8 and 4 bytes. The "../" in the file name
// and the "bad" endpoint are there to be removed by the listing.
std::string Session(const std::string& id, const std::string& completed, int64_t updated,
                    const std::string& extra = "") {
  return R"({"version":1,"intentId":")" + id + R"(","fileName":"../)" + id +
         R"(.bin","fileSize":20,"fileRoot":"ab","etag":"t","chunkSize":8,"completed":)" +
         completed + R"(,"gatewayUrl":"https://g.test","visibility":"public","transport":"range",)" +
         R"("sourcesSeen":["gateway"],"endpointsSeen":["https://g.test/x","bad"],"startedAt":3,)" +
         extra + R"("updatedAt":)" + std::to_string(updated) + "}";
}

// Ten bytes in segments of 4 make three segments, the last of 2 bytes. There is no gatewayUrl,
// which the listing must show as an empty string.
std::string Manifest(const std::string& id, const std::string& completed, int64_t updated) {
  return R"({"version":1,"intentId":")" + id +
         R"(","fileName":"m.txt","fileSize":10,"fileRoot":"","segmentSize":4,"totalSegments":3,)" +
         R"("completed":)" + completed + R"(,"visibility":"private","transport":"shards",)" +
         R"("startedAt":1,"updatedAt":)" + std::to_string(updated) + "}";
}

TEST(DownloadListTest, ListsUnfinishedDownloadsWithTheirPartFilesNewestFirst) {
  TempDir dir;
  const auto& d = dir.Path();
  WriteText(d / "a.json", Session("a", "[0]", 100));
  WriteText(d / "a.part", "");
  // No part file beside it, so it must not be listed.
  WriteText(d / "nopart.json", Session("nopart", "[0]", 200));
  // All three chunks are done, so nothing is left to resume even though the part file exists.
  WriteText(d / "done.json", Session("done", "[0,1,2]", 300));
  WriteText(d / "done.part", "");
  WriteText(d / "m.shards.json", Manifest("m", "[0,2]", 150));
  WriteText(d / "m.shards.part", "");
  // A repeated index and one beyond the last segment (2); with the latest update of the records
  // that have a part file, it would come first if it were listed.
  WriteText(d / "full.shards.json", Manifest("full", "[0,0,9]", 400));
  WriteText(d / "full.shards.part", "");
  WriteText(d / "bad.json", R"({"intentId":"../x","fileSize":20,"chunkSize":8,"completed":[]})");
  // A temporary name, not ending in .json, must not be taken for a record although its content is
  // valid.
  WriteText(d / "tmp.json.1-1.tmp", Session("tmp", "[]", 500));
  WriteText(d / "trunc.json", R"({"intentId":"trunc",)");
  // Has its part file, so the missing part cannot be what keeps it out.
  WriteText(d / "zero.json", R"({"intentId":"zero","fileSize":0,"chunkSize":8,"completed":[]})");
  WriteText(d / "zero.part", "");

  const auto list = ListDownloads(d);
  ASSERT_EQ(list.size(), 2u);
  // Segments 0 and 2 are done: 4 + 2 = 6 of 10 bytes, 60 percent. Updated at 150, it comes before
  // the session updated at 100.
  EXPECT_EQ(list[0].dump(),
            R"({"intentId":"m","fileName":"m.txt","fileSize":10,"fileRoot":"","kind":"shards",)"
            R"("transport":"shards","gatewayUrl":"","visibility":"private","endpoints":[],)"
            R"("startedAt":1,"bytesDone":6,"percent":60,"completedChunks":2,"totalChunks":3,)"
            R"("updatedAt":150})");
  // Chunk 0 gives 8 of 20 bytes, 40 percent. The file name has lost its "../", and the one valid
  // endpoint is cut to its origin.
  EXPECT_EQ(list[1].dump(),
            R"({"intentId":"a","fileName":"a.bin","fileSize":20,"fileRoot":"ab","etag":"t",)"
            R"("kind":"range","transport":"range","gatewayUrl":"https://g.test",)"
            R"("visibility":"public","endpoints":["https://g.test"],"startedAt":3,)"
            R"("bytesDone":8,"percent":40,"completedChunks":1,"totalChunks":3,"updatedAt":100})");
}

TEST(DownloadListTest, TheNewerRecordOfAnIdWins) {
  TempDir dir;
  const auto& d = dir.Path();
  WriteText(d / "x.json", Session("x", "[]", 10));
  WriteText(d / "x.part", "");
  // Same id in the other record kind, updated at 20 against 10, so the two must merge into this
  // one entry.
  WriteText(d / "x.shards.json", Manifest("x", "[]", 20));
  WriteText(d / "x.shards.part", "");
  const auto list = ListDownloads(d);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "shards");
}

TEST(DownloadListTest, AMissingDirectoryListsNothing) {
  TempDir dir;
  EXPECT_TRUE(ListDownloads(dir.Path() / "none").empty());
  EXPECT_TRUE(ListDownloads(dir.Path()).empty());
}

}  // namespace
}  // namespace zelk::desktop::downloads
