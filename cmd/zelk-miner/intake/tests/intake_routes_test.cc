#include "cmd/zelk-miner/intake/intake_routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "cmd/zelk-miner/core/shard_hash_rules.h"
#include "cmd/zelk-miner/intake/chunked_staging.h"
#include "cmd/zelk-miner/intake/tests/fake_chain_lookups.h"
#include "cmd/zelk-miner/intake/tests/upload_test_keys.h"
#include "legacysign/receipt.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/eth/eip191.h"
#include "platform/http/response_recorder.h"
#include "platform/http/serve_mux.h"

namespace zelk::miner {
namespace {

using nlohmann::json;
using testing::Bech32Of;
using testing::SignEnvelope;
using testing::TestKey;

constexpr int64_t kNow = 1700000000;
const std::string kIntent(64, 'a');

core::Bytes Pattern(size_t n, uint8_t seed = 1) {
  core::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + seed);
  return b;
}

struct RoutesFixture : testing::MinerFixture {
  explicit RoutesFixture(size_t shard_size = 20000)
      : MinerFixture("intake-routes"), owner(TestKey(2)), data(Pattern(shard_size)) {
    hash = ServedSectorRoot(data, 4096);
    miner->evm_chain_id = testing::kEvmChainId;
    miner->chain = &chain;
    storage::IntentView view;
    view.IntentId = kIntent;
    view.User = Bech32Of(owner);
    storage::StorageAssignment a;
    a.MinerAddress = miner->address;
    a.SegmentIndex = 0;
    a.ShardIndex = 0;
    a.ShardHash = hash;
    a.ShardSize = static_cast<int64_t>(data.size());
    view.Assignments.push_back(a);
    chain.intents[kIntent] = view;
    routes = NewIntakeRoutes([] { return std::chrono::system_clock::from_time_t(kNow); });
    routes->Register(mux, *miner);
    http.Answer("http://gw/intents/" + kIntent, 200, R"({"storage_status":"active"})");
  }

  json Doc(core::ByteView bytes) const {
    return {{"intent_id", kIntent},       {"shard_hash", hash},
            {"shard_size", data.size()},  {"data_base64", core::Base64Encode(bytes)},
            {"user", Bech32Of(owner)},    {"shard_id", "s0"}};
  }
  json WithAuth(json doc, const eth::PrivateKey& signer, uint64_t nonce) const {
    UploadRequest d;
    d.intent_id = kIntent;
    d.shard_hash = hash;
    auto env = SignEnvelope(signer, d, static_cast<int64_t>(data.size()), nonce, kNow + 600);
    doc["auth"] = {{"signature", env.signature}, {"nonce", env.nonce}, {"expiry", env.expiry}};
    return doc;
  }
  http::ResponseRecorder Send(const std::string& method, const std::string& target,
                              std::string body = "", const std::string& remote = "10.0.0.1:4000") {
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest(method, target, std::move(body));
    r.SetRemoteAddr(remote);
    mux.AsHandler()(w, r);
    return w;
  }
  http::ResponseRecorder Post(const std::string& query, const json& doc,
                              const std::string& remote = "10.0.0.1:4000") {
    return Send("POST", "/upload" + query, doc.dump(), remote);
  }
  core::ByteView Slice(size_t from, size_t n) const {
    return core::ByteView(data).subspan(from, std::min(n, data.size() - from));
  }
  std::string Partial() const { return miner->Store().PartialPath(kIntent, hash); }

  eth::PrivateKey owner;
  core::Bytes data;
  std::string hash;
  testing::FakeChainLookups chain;
  std::unique_ptr<UploadRoutes> routes;
  http::ServeMux mux;
};

json Body(const http::ResponseRecorder& w) { return json::parse(w.Body(), nullptr, false); }

TEST(IntakeRoutesTest, SingleShotStoresServesAndSignsAReceiptOfTheMiner) {
  RoutesFixture f(5000);
  auto w = f.Post("", f.Doc(f.data));
  ASSERT_EQ(w.Status(), 201) << w.Body();
  const json r = Body(w);
  EXPECT_EQ(r["shard_hash"], f.hash);
  EXPECT_EQ(r["shard_size"], 5000);
  EXPECT_EQ(r["leaf_size"], 4096);
  EXPECT_EQ(r["shard_cid"], RawCIDForBytes(f.data));
  EXPECT_EQ(r["miner_address"], testing::kKeyOneAddrHex);
  // The signature recovers, from the payload rebuilt out of the receipt's fields, to the key
  // the receipt names.
  legacysign::MinerReceipt rebuilt;
  rebuilt.version = r["version"];
  rebuilt.miner_address = r["miner_address"];
  rebuilt.miner_public_key = r["miner_public_key"];
  rebuilt.user = r["user"];
  rebuilt.intent_id = r["intent_id"];
  rebuilt.file_root = r["file_root"];
  rebuilt.segment_id = r["segment_id"];
  rebuilt.segment_root = r["segment_root"];
  rebuilt.shard_index = r["shard_index"];
  rebuilt.shard_id = r["shard_id"];
  rebuilt.shard_hash = r["shard_hash"];
  rebuilt.shard_cid = r["shard_cid"];
  rebuilt.shard_size = r["shard_size"];
  rebuilt.sector_commitment = r["sector_commitment"];
  rebuilt.miner_seal = r["miner_seal"];
  rebuilt.expires_at_unix = r["expires_at_unix"];
  EXPECT_EQ(rebuilt.expires_at_unix, kNow + 1800);
  auto sig = core::HexDecode(r["signature"].get<std::string>().substr(2));
  ASSERT_TRUE(sig);
  auto key = legacysign::RecoverSigner(
      legacysign::DomainHash(legacysign::PayloadHash(legacysign::ReceiptPayload(rebuilt))), *sig);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(eth::LowerHex(eth::AddressOf(*key)), testing::kKeyOneAddrHex);
  EXPECT_EQ("0x" + core::HexEncode(key->Compressed()), r["miner_public_key"]);

  auto got = f.Send("GET", "/shards/" + f.hash + ".bin?intent=" + kIntent);
  ASSERT_EQ(got.Status(), 200) << got.Body();
  EXPECT_EQ(got.Body(), std::string(f.data.begin(), f.data.end()));
  EXPECT_EQ(f.miner->metrics.uploads_ok.load(), 1u);
  EXPECT_EQ(f.miner->metrics.shards_served.load(), 1u);
}

// A reply writer that keeps the file body a handler hands over, read at once (the handler's
// file closes when it returns), instead of taking the bytes through Write.
class FileBodyWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  core::Status Write(std::string_view bytes) override { return inner_.Write(bytes); }
  core::Status SetReadDeadline(std::chrono::steady_clock::time_point d) override {
    return inner_.SetReadDeadline(d);
  }
  core::Status SendFile(int fd, uint64_t offset, uint64_t length) override {
    WriteHeader(200);
    file_body.assign(static_cast<size_t>(length), '\0');
    EXPECT_EQ(::pread(fd, file_body.data(), file_body.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(length));
    ++files;
    return {};
  }
  http::ResponseRecorder inner_;
  std::string file_body;
  int files = 0;
};

TEST(IntakeRoutesTest, AServedShardIsHandedOverAsAFileNotACopy) {
  RoutesFixture f(5000);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  FileBodyWriter w;
  auto r = http::ServerRequest::ForTest("GET", "/shards/" + f.hash + "?intent=" + kIntent);
  f.mux.AsHandler()(w, r);
  EXPECT_EQ(w.inner_.Status(), 200);
  EXPECT_EQ(w.inner_.ReplyHeader().Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(w.files, 1);
  EXPECT_EQ(w.inner_.Body(), "");
  EXPECT_EQ(w.file_body, std::string(f.data.begin(), f.data.end()));
  EXPECT_EQ(f.miner->metrics.shards_served.load(), 1u);
}

TEST(IntakeRoutesTest, UploadRefusals) {
  RoutesFixture f(5000);
  json bad_b64 = f.Doc(f.data);
  bad_b64["data_base64"] = "***";
  json whole_digest = f.Doc(f.data);
  whole_digest["shard_hash"] = ServedShardDigest(f.data);
  json wrong_size = f.Doc(f.data);
  wrong_size["shard_size"] = 4999;
  json wrong_cid = f.Doc(f.data);
  wrong_cid["shard_cid"] = RawCIDForBytes(Pattern(10));
  struct Case {
    std::string name, query, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"not json", "", "{", 400, "invalid JSON body"},
      {"bad base64", "", bad_b64.dump(), 400, "invalid data_base64"},
      {"bad offset", "?offset=abc", f.Doc(f.data).dump(), 400, "invalid offset"},
      {"whole digest", "", whole_digest.dump(), 400,
       "shard_hash must be the Merkle root of the shard's 4096-byte leaves (" + f.hash +
           "), not sha256 of the whole shard"},
      {"size", "", wrong_size.dump(), 400, "shard size mismatch"},
      {"cid of other bytes", "", wrong_cid.dump(), 400, "shard cid does not match content"},
      {"exactly 64 MiB", "", std::string(size_t{64} << 20, ' '), 400, "invalid JSON body"},
      {"64 MiB + 1", "", std::string((size_t{64} << 20) + 1, ' '), 413,
       "upload body exceeds the 64 MiB limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = f.Send("POST", "/upload" + c.query, c.body);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(Body(w)["error"], c.error);
  }
  EXPECT_EQ(f.miner->metrics.uploads_failed.load(), std::size(cases));
  EXPECT_FALSE(std::filesystem::exists(f.miner->Store().ShardPath(kIntent, f.hash)));
}

TEST(IntakeRoutesTest, ChunkedUploadResumesAndCompletes) {
  RoutesFixture f(20000);
  struct Step {
    std::string name;
    size_t from, n;
    std::string query;
    int status;
    int64_t received;
  };
  const Step steps[] = {
      {"first", 0, 8192, "?offset=0", 202, 8192},
      {"first again", 0, 8192, "?offset=0", 409, 8192},
      {"final flag TRUE is not final", 8192, 8192, "?offset=8192&final=TRUE", 202, 16384},
      {"gap", 16384, 100, "?offset=16385", 409, 16384},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto w = f.Post(s.query, f.Doc(f.Slice(s.from, s.n)));
    EXPECT_EQ(w.Status(), s.status) << w.Body();
    EXPECT_EQ(Body(w)["received"], s.received);
  }
  EXPECT_EQ(Body(f.Post("?offset=0", f.Doc(f.Slice(0, 10))))["error"],
            "resume offset 0 does not match the 16384 bytes already received");
  const std::string resume = "/upload/resume?intent=" + kIntent + "&hash=" + f.hash;
  auto mine = f.Send("GET", resume);
  EXPECT_EQ(mine.Status(), 200);
  EXPECT_EQ(Body(mine)["received"], 16384);
  auto other = f.Send("GET", resume, "", "10.0.0.2:4000");
  EXPECT_EQ(other.Status(), 404);
  EXPECT_EQ(Body(other)["error"], "no staged upload for this client");
  EXPECT_EQ(Body(f.Send("GET", "/upload/resume?intent=" + kIntent))["error"],
            "intent and hash are required");
  auto from_other = f.Post("?offset=16384", f.Doc(f.Slice(16384, 100)), "10.0.0.2:4000");
  EXPECT_EQ(from_other.Status(), 400);
  auto last = f.Post("?offset=16384&final=1", f.Doc(f.Slice(16384, 4000)));
  ASSERT_EQ(last.Status(), 201) << last.Body();
  EXPECT_EQ(Body(last)["shard_hash"], f.hash);
  EXPECT_FALSE(std::filesystem::exists(f.Partial()));
  auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::string(f.data.begin(), f.data.end()));
}

TEST(IntakeRoutesTest, ChunkLimitsAndSizeMismatch) {
  RoutesFixture f(20000);
  f.chain.intents[kIntent].Assignments[0].ShardSize = 0;  // the chain pins no size
  json doc = f.Doc(f.Slice(0, 8192));
  doc["shard_size"] = 8000;
  auto over = f.Post("?offset=0", doc);
  EXPECT_EQ(over.Status(), 400);
  EXPECT_EQ(Body(over)["error"], "staged upload would exceed the 8000-byte limit for this shard");
  EXPECT_EQ(Body(over)["received"], 0);
  json short_doc = f.Doc(f.Slice(0, 8192));
  short_doc["shard_size"] = 20001;
  ASSERT_EQ(f.Post("?offset=0", short_doc).Status(), 202);
  short_doc = f.Doc(f.Slice(8192, 20000));
  short_doc["shard_size"] = 20001;
  auto mismatch = f.Post("?offset=8192&final=true", short_doc);
  EXPECT_EQ(mismatch.Status(), 400);
  EXPECT_EQ(Body(mismatch)["error"], "shard size mismatch: received 20000 of 20001 bytes");
  EXPECT_FALSE(std::filesystem::exists(f.Partial()));
}

// Every upload relayed by a gateway arrives from the gateway's address: a second uploader
// behind the same address cannot append to a staged upload that another signer began.
TEST(IntakeRoutesTest, LaterChunksAreBoundToTheFirstChunksSigner) {
  RoutesFixture f(20000);
  f.miner->upload_auth_mode = "enforce";
  const eth::PrivateKey intruder = TestKey(7);
  agentkey::v1::AgentKey key;
  key.Master = Bech32Of(f.owner);
  key.Permissions = {"write_data"};
  key.Status = "active";
  f.chain.agent_keys[Bech32Of(intruder)] = key;
  ASSERT_EQ(f.Post("?offset=0", f.WithAuth(f.Doc(f.Slice(0, 8192)), f.owner, 1)).Status(), 202);
  auto unsigned_chunk = f.Post("?offset=8192", f.Doc(f.Slice(8192, 8192)));
  EXPECT_EQ(unsigned_chunk.Status(), 400);
  EXPECT_EQ(Body(unsigned_chunk)["error"],
            "shard \"" + f.hash + "\" of intent \"" + kIntent +
                "\" is being uploaded by another client");
  auto other_signer = f.Post("?offset=8192", f.WithAuth(f.Doc(f.Slice(8192, 8192)), intruder, 2));
  EXPECT_EQ(other_signer.Status(), 400);
  EXPECT_EQ(Body(other_signer)["received"], 0);
  auto same_signer = f.Post("?offset=8192", f.WithAuth(f.Doc(f.Slice(8192, 8192)), f.owner, 1));
  EXPECT_EQ(same_signer.Status(), 202) << same_signer.Body();
  EXPECT_EQ(Body(same_signer)["received"], 16384);
  // The resume query still answers the uploader's own address.
  EXPECT_EQ(Body(f.Send("GET", "/upload/resume?intent=" + kIntent + "&hash=" + f.hash))["received"],
            16384);
}

TEST(IntakeRoutesTest, StagingLockKeyIsNormalised) {
  EXPECT_EQ(StagingLockKey(kIntent, "0x" + std::string(64, 'B')),
            StagingLockKey(kIntent, std::string(64, 'b')));
  EXPECT_NE(StagingLockKey(kIntent, std::string(64, 'b')),
            StagingLockKey(kIntent, std::string(64, 'c')));
}

TEST(IntakeRoutesTest, NinthConcurrentUploadIsRefusedAtOnce) {
  RoutesFixture f(5000);
  f.miner->upload_auth_mode = "enforce";
  f.chain.Hold(true);
  std::vector<std::future<int>> running;
  for (uint64_t i = 0; i < 8; ++i) {
    const std::string body = f.WithAuth(f.Doc(f.data), f.owner, 10 + i).dump();
    running.push_back(std::async(std::launch::async,
                                 [&f, body] { return f.Send("POST", "/upload", body).Status(); }));
  }
  while (f.chain.IntentCalls() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto ninth = f.Post("", f.WithAuth(f.Doc(f.data), f.owner, 99));
  EXPECT_EQ(ninth.Status(), 429);
  EXPECT_EQ(Body(ninth)["error"], "too many concurrent uploads; retry shortly");
  f.chain.Hold(false);
  for (auto& r : running) EXPECT_EQ(r.get(), 201);
}

TEST(IntakeRoutesTest, ShardRouteGateAndIntegrity) {
  RoutesFixture f(5000);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  // A flat legacy shard of another intent is behind the gate like any other.
  const std::string legacy_hash = ServedSectorRoot(Pattern(300, 9), 4096);
  const core::Bytes legacy = Pattern(300, 9);
  std::filesystem::create_directories(f.miner->shard_dir);
  {
    std::ofstream out(f.miner->Store().LegacyShardPath(legacy_hash), std::ios::binary);
    out.write(reinterpret_cast<const char*>(legacy.data()), static_cast<std::streamsize>(legacy.size()));
  }
  f.http.Answer("http://gw/intents/blocked", 200, R"({"access_reason":"frozen"})");
  struct Case {
    std::string name, target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"stored", "/shards/0x" + f.hash + "?intent=" + kIntent, 200,
       std::string(f.data.begin(), f.data.end())},
      {"gate refuses", "/shards/" + f.hash + "?intent=blocked", 403, "shard is not available\n"},
      {"legacy behind gate", "/shards/" + legacy_hash + "?intent=blocked", 403,
       "shard is not available\n"},
      {"unknown intent", "/shards/" + f.hash + "?intent=nope", 403, "shard is not available\n"},
      {"not stored", "/shards/" + std::string(64, 'e') + "?intent=" + kIntent, 404,
       "shard unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = f.Send("GET", c.target);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
  }
  // Bytes that no longer match their name are never served.
  {
    std::ofstream out(f.miner->Store().ShardPath(kIntent, f.hash), std::ios::binary);
    out << "tampered";
  }
  auto bad = f.Send("GET", "/shards/" + f.hash + "?intent=" + kIntent);
  EXPECT_EQ(bad.Status(), 500);
  EXPECT_EQ(bad.Body(), "shard failed integrity check\n");
}

}  // namespace
}  // namespace zelk::miner

namespace zelk::miner {
namespace {

TEST(IntakeRoutesTest, SignBatchLimitsSignatureAndReplay) {
  RoutesFixture f(5000);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  storage::MinerView me;
  me.MinerId = 7;
  me.Status = "active";
  f.chain.miners[f.miner->address] = me;
  auto row = [&](int64_t seg, int64_t shard, int64_t size, uint64_t nonce) {
    json r = f.WithAuth(json::object(), f.owner, nonce)["auth"];
    return json{{"segment_index", seg}, {"shard_index", shard}, {"shard_hash", f.hash},
                {"shard_size", size}, {"auth", r}};
  };
  auto request = [&](json rows, uint32_t miner_id = 7) {
    return json{{"intent_id", kIntent}, {"miner_id", miner_id}, {"rows", rows}}.dump();
  };
  const int64_t n = static_cast<int64_t>(f.data.size());
  json other = row(0, 0, n, 1);
  other["shard_hash"] = std::string(64, 'e');
  json many = json::array();
  for (int i = 0; i < 129; ++i) many.push_back(row(0, 0, n, 1000 + i));
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"no rows", request(json::array()), 400, "receipt count 0 outside 1..128"},
      {"129 rows", request(many), 400, "receipt count 129 outside 1..128"},
      {"segment 150", request({row(150, 0, n, 1)}), 400, "row 0 coordinates outside the segment grid"},
      {"shard -1", request({row(0, -1, n, 1)}), 400, "row 0 coordinates outside the segment grid"},
      {"duplicate", request({row(0, 0, n, 1), row(0, 0, n, 2)}), 400,
       "row 1 duplicates receipt slot 0/0"},
      {"size", request({row(0, 0, n + 1, 1)}), 403,
       "row 0 stored shard size 5000 does not match 5001"},
      {"not stored", request({other}), 403, "row 0 shard is not stored on this miner"},
      {"miner id", request({row(0, 0, n, 1)}, 8), 403,
       "miner id 8 does not match this miner's registry id 7"},
      {"not json", "{", 400, "invalid batch document: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = f.Send("POST", "/sign-batch", c.body);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    EXPECT_TRUE(Body(w)["error"].get<std::string>().starts_with(c.error)) << w.Body();
  }
  const std::string good = request({row(0, 0, n, 5)});
  auto ok = f.Send("POST", "/sign-batch", good);
  ASSERT_EQ(ok.Status(), 200) << ok.Body();
  const json answer = Body(ok);
  EXPECT_EQ(answer["miner_id"], 7);
  auto digest = core::HexDecode(answer["batch_hash"].get<std::string>().substr(2));
  auto sig = core::HexDecode(answer["signature"].get<std::string>().substr(2));
  ASSERT_TRUE(digest && sig);
  auto key = legacysign::RecoverSigner(eth::PersonalMessageDigest(*digest), *sig);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(eth::LowerHex(eth::AddressOf(*key)), testing::kKeyOneAddrHex);
  auto again = f.Send("POST", "/sign-batch", good);
  EXPECT_EQ(again.Status(), 403);
  EXPECT_EQ(Body(again)["error"], "row 0 authorization nonce 5 was already used by " +
                                      eth::ChecksumHex(eth::AddressOf(f.owner)));
}

}  // namespace
}  // namespace zelk::miner
