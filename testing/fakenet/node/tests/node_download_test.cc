// The gateway's byte answers in the node mode over HTTP: a stored file assembled from its
// miners' shards, whole or in byte ranges, its HEAD, the refusals of ranges and intents, the
// rebuild of lost shards from parity, an intent's text with its encryption flag, and the repair
// path's relay of one shard.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/curl_client.h"
#include "testing/fakenet/node/testing/stored_file_net.h"

namespace zelk::fakenet {
namespace {

constexpr uint32_t kDownloadSegment = 65'536;
constexpr size_t kDownloadFileSize = 3 * kDownloadSegment + 3'392;  // four segments, the last short

std::string DownloadContent(size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 7 + salt) % 251);
  return s;
}

class NodeDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.Start().has_value());
    auto stored = net_.Store(content_, kDownloadSegment);
    ASSERT_TRUE(stored.has_value()) << stored.error().Text();
    stored_ = *stored;
  }

  http::Response Get(const std::string& path, const std::string& range = "",
                     const std::string& method = "GET") {
    http::Request req;
    req.method = method;
    req.url = net_.GatewayUrl() + path;
    if (!range.empty()) req.header.Set("Range", range);
    auto reply = client_.Do(req, http::CancelToken());
    EXPECT_TRUE(reply.has_value()) << reply.error().Text();
    return reply ? *reply : http::Response{};
  }
  std::string Download() const { return "/download/" + stored_.intent_id; }

  nodetest::StoredFileNet net_;
  http::CurlClient client_;
  const std::string content_ = DownloadContent(kDownloadFileSize);
  nodetest::StoredFileNet::Stored stored_;
};

TEST_F(NodeDownloadTest, TheWholeFileAndEachRangeComeFromTheMinersShards) {
  http::Response whole = Get(Download());
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content_) << whole.body.size();
  EXPECT_EQ(whole.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.header.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header.Get("ETag"), "\"" + stored_.file_root + "\"");
  EXPECT_FALSE(whole.header.Has("Content-Range"));

  struct Case {
    const char* range;
    size_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-0", 0, 0},
      {"bytes=0-1048575", 0, kDownloadFileSize - 1},  // the desktop's first chunk, cut to the file
      {"bytes=65535-65536", 65'535, 65'536},  // across a segment boundary
      {"bytes=1000-140000", 1'000, 140'000},  // three segments
      {"bytes=196608-", 196'608, kDownloadFileSize - 1},  // the short last segment alone
      {"bytes=-10", kDownloadFileSize - 10, kDownloadFileSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    http::Response part = Get(Download(), c.range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header.Get("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                     std::to_string(c.last) + "/" +
                                                     std::to_string(kDownloadFileSize));
    EXPECT_EQ(part.header.Get("Content-Length"), std::to_string(c.last - c.first + 1));
    EXPECT_TRUE(part.body == content_.substr(c.first, c.last - c.first + 1)) << part.body.size();
  }
}

TEST_F(NodeDownloadTest, AHeadNamesTheLengthAndTagWithoutReadingAShard) {
  const int before = net_.ShardRequests();
  http::Response head = Get(Download(), "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.Get("Content-Length"), std::to_string(kDownloadFileSize));
  EXPECT_EQ(head.header.Get("ETag"), "\"" + stored_.file_root + "\"");
  EXPECT_TRUE(head.body.empty());
  http::Response part = Get(Download(), "bytes=10-19", "HEAD");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header.Get("Content-Length"), "10");
  EXPECT_EQ(net_.ShardRequests(), before);
}

TEST_F(NodeDownloadTest, RangesAndIntentsTheGatewayCannotServeAreAnswered) {
  const std::string size = std::to_string(kDownloadFileSize);
  struct Case {
    std::string name, path, range;
    int status;
    std::string content_range;  // of a 416
    std::string error;
  };
  const std::string id = stored_.intent_id;
  const Case cases[] = {
      {"first after last", Download(), "bytes=9-3", 416, "bytes */" + size, "range not satisfiable"},
      {"first at the size", Download(), "bytes=" + size + "-", 416, "bytes */" + size, "range not satisfiable"},
      {"a zero suffix", Download(), "bytes=-0", 416, "bytes */" + size, "range not satisfiable"},
      {"not a range", Download(), "bytes=abc", 416, "bytes */" + size, "range not satisfiable"},
      {"digits past 64 bits", Download(), "bytes=" + std::string(60, '9') + "-", 416,
       "bytes */" + size, "range not satisfiable"},
      {"a malformed id", "/download/xyz", "", 400, "", "invalid intent id"},
      {"an unknown intent", "/download/" + std::string(64, 'a'), "", 404, "",
       "intent " + std::string(64, 'a') + " not found"},
      {"an unknown intent's text", "/intents/" + std::string(64, 'b') + "/text", "", 404, "",
       "intent " + std::string(64, 'b') + " not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r = Get(c.path, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header.Get("Content-Range"), c.content_range);
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
  }
  // A unit the gateway does not serve, and several ranges: the whole file.
  for (const char* ignored : {"items=0-1", "bytes=0-1,5-6"}) {
    SCOPED_TRACE(ignored);
    http::Response r = Get(Download(), ignored);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), kDownloadFileSize);
  }
}

TEST_F(NodeDownloadTest, LostShardsAreRebuiltFromParityUntilTooFewAreLeft) {
  // Two of each segment's six shards lost, a data shard and a parity shard among them: the
  // other four rebuild it.
  for (const auto& hashes : stored_.shard_hashes) {
    net_.DropShard(hashes[1]);
    net_.DropShard(hashes[4]);
  }
  http::Response rebuilt = Get(Download(), "bytes=60000-70000");
  EXPECT_EQ(rebuilt.status, 206);
  EXPECT_TRUE(rebuilt.body == content_.substr(60'000, 10'001));
  EXPECT_TRUE(Get(Download()).body == content_);
  // A third lost in the second segment: the ranges that need it fail, the others are served.
  net_.DropShard(stored_.shard_hashes[1][0]);
  http::Response short_of_shards = Get(Download(), "bytes=65536-65537");
  EXPECT_EQ(short_of_shards.status, 502);
  EXPECT_NE(short_of_shards.body.find("segment 1 of intent " + stored_.intent_id +
                                      ": 3 of 4 data shards readable (slot 0: http://"),
            std::string::npos)
      << short_of_shards.body;
  // Each slot that gave nothing says why of each of its holders: the miner's 404 here.
  for (const char* slot : {"slot 0: ", "; slot 1: ", "; slot 4: "}) {
    EXPECT_NE(short_of_shards.body.find(slot), std::string::npos) << slot << short_of_shards.body;
  }
  EXPECT_NE(short_of_shards.body.find("404 Not Found"), std::string::npos) << short_of_shards.body;
  EXPECT_EQ(Get(Download(), "bytes=0-65535").status, 206);
}

// A repairing miner that may not dial another miner's address asks the gateway: it relays the
// shard from a miner holding it, checked against its hash.
TEST_F(NodeDownloadTest, TheRepairRelayServesOneShardFromAMinerHoldingIt) {
  const std::string id = stored_.intent_id;
  const std::string hash = stored_.shard_hashes[2][3];
  http::Response relayed = Get("/shards/" + hash + "?intent=intent_" + id);
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.header.Get("Content-Type"), "application/octet-stream");
  // Shard 3 of a segment is a data shard: the segment's fourth quarter.
  const size_t quarter = kDownloadSegment / 4;
  EXPECT_TRUE(relayed.body == content_.substr(2 * kDownloadSegment + 3 * quarter, quarter))
      << relayed.body.size();

  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string error;
  };
  const std::string other(64, 'c');
  const Case cases[] = {
      {"no intent", "/shards/" + hash, 400, "intent is required"},
      {"an unknown intent", "/shards/" + hash + "?intent=" + other, 404,
       "intent " + other + " not found"},
      {"a hash of no slot", "/shards/" + other + "?intent=" + id, 404,
       "shard " + other + " is not a shard of intent " + id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r = Get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
  }
  net_.DropShard(hash);
  http::Response lost = Get("/shards/" + hash + "?intent=" + id);
  EXPECT_EQ(lost.status, 502);
  EXPECT_NE(lost.body.find("no holder served shard " + hash + " (http://"), std::string::npos)
      << lost.body;
  EXPECT_NE(lost.body.find("404 Not Found)"), std::string::npos) << lost.body;
}

TEST_F(NodeDownloadTest, AnIntentsTextSaysWhetherItsBytesAreCiphertext) {
  const std::string note = "a short note, stored as its own intent\n";
  auto plain = net_.Store(note, kDownloadSegment);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  http::Response text = Get("/intents/" + plain->intent_id + "/text");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, note);
  EXPECT_EQ(text.header.Get("X-Ostrel-Encrypted"), "0");
  EXPECT_EQ(text.header.Get("Content-Type"), "text/plain; charset=utf-8");
  // A page of another origin (the desktop's own scheme) may read the flag.
  EXPECT_NE(text.header.Get("Access-Control-Expose-Headers").find("X-Ostrel-Encrypted"),
            std::string::npos);

  const std::string sealed = DownloadContent(777, 5);
  auto secret = net_.Store(sealed, kDownloadSegment, /*encrypted=*/true);
  ASSERT_TRUE(secret.has_value()) << secret.error().Text();
  http::Response cipher = Get("/intents/intent_" + secret->intent_id + "/text");
  EXPECT_EQ(cipher.status, 200);
  EXPECT_TRUE(cipher.body == sealed);
  EXPECT_EQ(cipher.header.Get("X-Ostrel-Encrypted"), "1");
  EXPECT_EQ(cipher.header.Get("Content-Type"), "application/octet-stream");
}

}  // namespace
}  // namespace zelk::fakenet
