#include "cmd/zelk-miner/intake/intake_routes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/intake/chunked_staging.h"
#include "cmd/zelk-miner/intake/p2p_intake.h"
#include "cmd/zelk-miner/intake/shard_serve_line.h"
#include "cmd/zelk-miner/intake/tests/fake_chain_lookups.h"
#include "cmd/zelk-miner/intake/tests/upload_test_keys.h"
#include "cmd/zelk-miner/service/upload_server.h"
#include "cmd/zelk-miner/store/legacy_blocks.h"
#include "cmd/zelk-miner/store/shard_check.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "legacysign/receipt.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/eth/eip191.h"
#include "platform/http/response_recorder.h"
#include "platform/http/serve_mux.h"
#include "platform/http/tests/raw_connection.h"
#include "platform/http/tests/running_server.h"
#include "platform/os/tests/fault_file_system.h"
#include "testing/vectors/vector_file.h"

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
  explicit RoutesFixture(size_t shard_size = 20000, os::FileSystem& fs = os::LocalFileSystem())
      : MinerFixture("intake-routes", fs), owner(TestKey(2)), data(Pattern(shard_size)) {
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
    routes = NewIntakeRoutes([this] { return std::chrono::system_clock::from_time_t(now.load()); });
    routes->Register(mux, *miner);
    http.Answer("http://gw/intents/" + kIntent, 200, R"({"storage_status":"active"})");
  }

  json Doc(core::ByteView bytes) const {
    return {{"intent_id", kIntent},       {"shard_hash", hash},
            {"shard_size", data.size()},  {"data_base64", core::Base64Encode(bytes)},
            {"user", Bech32Of(owner)},    {"shard_id", "s0"}};
  }
  json WithAuth(json doc, const eth::PrivateKey& signer, uint64_t nonce,
                int64_t expiry = kNow + 600) const {
    UploadRequest d;
    d.intent_id = kIntent;
    d.shard_hash = hash;
    auto env = SignEnvelope(signer, d, static_cast<int64_t>(data.size()), nonce, expiry);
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

  std::atomic<int64_t> now{kNow};  // the routes' clock
  eth::PrivateKey owner;
  core::Bytes data;
  std::string hash;
  testing::FakeChainLookups chain;
  std::unique_ptr<UploadRoutes> routes;
  http::ServeMux mux;
};

json Body(const http::ResponseRecorder& w) { return json::parse(w.Body(), nullptr, false); }

// The signed fields of a receipt reply, as the miner's receipt record.
legacysign::MinerReceipt SignedFields(const json& r) {
  legacysign::MinerReceipt m;
  m.version = r["version"];
  m.miner_address = r["miner_address"];
  m.miner_public_key = r["miner_public_key"];
  m.user = r["user"];
  m.intent_id = r["intent_id"];
  m.file_root = r["file_root"];
  m.segment_id = r["segment_id"];
  m.segment_root = r["segment_root"];
  m.shard_index = r["shard_index"];
  m.shard_id = r["shard_id"];
  m.shard_hash = r["shard_hash"];
  m.shard_cid = r["shard_cid"];
  m.shard_size = r["shard_size"];
  m.sector_commitment = r["sector_commitment"];
  m.miner_seal = r["miner_seal"];
  m.expires_at_unix = r["expires_at_unix"];
  return m;
}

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
  const legacysign::MinerReceipt rebuilt = SignedFields(r);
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
  // Readable by a page of any origin: the download engines run in the desktop's own scheme.
  EXPECT_EQ(got.ReplyHeader().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(f.miner->metrics.uploads_ok.load(), 1u);
  EXPECT_EQ(f.miner->metrics.shards_served.load(), 1u);
}

// Over a real connection, a body of a few MiB (read in waking reads of up to 1 MiB) that ends
// before its declared length is refused and leaves neither a shard nor a temporary file; the
// same body sent whole is stored.
TEST(IntakeRoutesTest, ATornBodyOverTheWireLeavesNoShardStored) {
  RoutesFixture f(size_t{2} << 20);
  http::testing::Running running(f.mux);
  const std::string body = f.Doc(f.data).dump();
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const std::string dir = f.miner->Store().ShardDirFor(kIntent);
  auto files = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  for (size_t cut : {body.size() / 2, body.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    http::testing::RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send(head + body.substr(0, cut)));
    conn.CloseWrite();
    auto reply = conn.ReadReply(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 400 ")) << reply->substr(0, 200);
    EXPECT_NE(reply->find("unexpected EOF"), std::string::npos) << *reply;
    EXPECT_FALSE(f.miner->Store().Open(kIntent, f.hash).has_value());
    EXPECT_TRUE(files().empty()) << files().front();
  }
  http::testing::RawConnection conn(running.Port());
  ASSERT_TRUE(conn.Send(head + body));
  auto reply = conn.ReadReply(std::chrono::seconds(20));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 201 ")) << reply->substr(0, 300);
  auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(*stored == std::string(f.data.begin(), f.data.end()));
}

// Every file under the store's directory, by its path below it.
std::vector<std::string> StoreFiles(const RoutesFixture& f) {
  std::vector<std::string> out;
  const std::string root = f.miner->Store().Dir();
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Waits until the store holds a file begun while an upload arrives; false after 20 s.
bool BegunFileAppears(const RoutesFixture& f) {
  for (int i = 0; i < 4000; ++i) {
    for (const std::string& name : StoreFiles(f)) {
      if (name.starts_with("upload.") && name.ends_with(".tmp")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Over a real connection, a single-shot body of a few MiB has its shard written to the store
// while it arrives (the begun file is seen mid-body). A body that then fails, whichever way,
// leaves no file at all once its answer is out, neither under the shard's name nor the begun
// one; a whole one is stored as its very bytes and leaves only the shard and its check record.
TEST(IntakeRoutesTest, ABodyWrittenWhileItArrivesIsKeptOnlyWhenStored) {
  RoutesFixture f(size_t{3} << 20);
  http::testing::Running running(f.mux);
  const core::Bytes other = Pattern(f.data.size(), 9);
  json late_bad = f.Doc(f.data);
  std::string text = late_bad["data_base64"];
  text[text.size() * 9 / 10] = '*';
  late_bad["data_base64"] = text;
  json other_hash = f.Doc(f.data);
  other_hash["shard_hash"] = ServedSectorRoot(other, 4096);
  // A nested member of the same name comes first: the bytes written early are another
  // member's, and the shard must not be stored from them.
  json decoy = f.Doc(f.data);
  decoy["auth_"] = {{"data_base64", core::Base64Encode(other)}};
  const std::string shard = std::filesystem::relative(f.miner->Store().ShardPath(kIntent, f.hash),
                                                      f.miner->Store().Dir());
  struct Case {
    std::string name;
    std::string body;
    bool drop;  // the connection ends after the first part
    std::string status, error;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"dropped mid-body", f.Doc(f.data).dump(), true, "400", "unexpected EOF", {}},
      {"bad base64 late", late_bad.dump(), false, "400", "invalid data_base64", {}},
      {"hash of other bytes", other_hash.dump(), false, "400", "shard hash mismatch", {}},
      {"a decoy member first", decoy.dump(), false, "201", "", {shard, shard + ".checked"}},
      {"whole", f.Doc(f.data).dump(), false, "201", "", {shard, shard + ".checked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(f.miner->Store().ShardDirFor(kIntent));
    const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(c.body.size()) + "\r\n\r\n";
    const size_t first = c.body.size() * 3 / 4;
    http::testing::RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send(head + c.body.substr(0, first)));
    ASSERT_TRUE(BegunFileAppears(f));
    if (c.drop) {
      conn.CloseWrite();
    } else {
      ASSERT_TRUE(conn.Send(c.body.substr(first)));
    }
    auto reply = conn.ReadReply(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 " + c.status + " ")) << reply->substr(0, 300);
    EXPECT_NE(reply->find(c.error), std::string::npos) << *reply;
    EXPECT_EQ(StoreFiles(f), c.files);
    if (c.status == "201") {
      auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
      ASSERT_TRUE(stored.has_value());
      EXPECT_TRUE(*stored == std::string(f.data.begin(), f.data.end()));
    }
  }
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
  void HoldUntilSent(std::shared_ptr<void> hold) override { held.push_back(std::move(hold)); }
  http::ResponseRecorder inner_;
  std::string file_body;
  int files = 0;
  std::vector<std::shared_ptr<void>> held;  // as the server keeps them while a reply is sent
};

TEST(IntakeRoutesTest, ShardReadsBeyondTheTurnsWaitUntilAnEarlierReplyIsSent) {
  RoutesFixture f(5000);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  const std::string target = "/shards/" + f.hash + "?intent=" + kIntent;
  const std::string bytes(f.data.begin(), f.data.end());
  const auto serve = [&](FileBodyWriter& w, std::function<bool()> gone = nullptr) {
    auto r = http::ServerRequest::ForTest("GET", target);
    if (gone) r.SetClientGoneProbe(std::move(gone));
    f.mux.AsHandler()(w, r);
  };
  // Replies handed over and not yet sent, as many as the turns.
  std::vector<std::unique_ptr<FileBodyWriter>> sending;
  for (int i = 0; i < ShardServeLine::Limits{}.at_once; ++i) {
    sending.push_back(std::make_unique<FileBodyWriter>());
    serve(*sending.back());
    ASSERT_EQ(sending.back()->files, 1);
  }
  FileBodyWriter waiting, leaving;
  auto waited = std::async(std::launch::async, [&] { serve(waiting); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "served while every turn was taken";
  // A reader that went away while it waited gets nothing, and the one before it still waits.
  std::atomic<bool> gone{false};
  auto left = std::async(std::launch::async, [&] { serve(leaving, [&] { return gone.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gone = true;
  ASSERT_EQ(left.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(leaving.files, 0);
  EXPECT_EQ(leaving.inner_.Body(), "");
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // One reply sent: the waiting read takes its turn.
  sending.front()->held.clear();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.inner_.Status(), 200);
  EXPECT_EQ(waiting.file_body, bytes);
}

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

class LowDisk final : public DiskGuard {
 public:
  uint64_t FreeBytes() const override { return 123; }
  uint64_t Reserve() const override { return 45; }
  bool Low() const override { return true; }
  std::optional<Reservation> TryReserve(uint64_t) override { return std::nullopt; }
  void Watch(const Context&, Duration) override {}
};

// Through the HTTP service: a body that is no document gets the intake's answer with the
// service's headers, and a low data volume answers before the body is read, counted as a
// refusal.
TEST(IntakeRoutesTest, UploadRouteThroughTheServiceAndLowDisk) {
  RoutesFixture f(5000);
  UploadServer server(*f.miner, BuildInfo{"1.2.3", "abc", "today"}, *f.routes);
  auto serve = [&](std::string body) {
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest("POST", "/upload", std::move(body));
    server.Handler()(w, r);
    return w;
  };
  auto not_json = serve("");
  EXPECT_EQ(not_json.Status(), 400);
  EXPECT_EQ(not_json.Body(), "{\"error\":\"invalid JSON body\"}\n");
  EXPECT_EQ(not_json.ReplyHeader().Get("X-Ostrel-Service"), "zelk-miner");
  LowDisk disk;
  f.miner->disk.store(&disk);
  auto low = serve(f.Doc(f.data).dump());
  f.miner->disk.store(nullptr);
  EXPECT_EQ(low.Status(), 507);
  EXPECT_EQ(low.Body(),
            "{\"error\":\"data volume is nearly full; free up space and retry\","
            "\"free_bytes\":123,\"reserve_bytes\":45}\n");
  EXPECT_EQ(f.miner->metrics.uploads_failed.load(), 2u);
  EXPECT_EQ(f.miner->metrics.uploads_ok.load(), 0u);
}

// An envelope may come in the upload headers instead of the body; one in the body always wins,
// and headers that cannot be read leave the document without one (the checks then decide).
TEST(IntakeRoutesTest, UploadEnvelopeFromTheHeaders) {
  RoutesFixture f(5000);
  f.miner->upload_auth_mode = "enforce";
  auto headers_of = [&](const json& signed_doc) {
    http::Header h;
    h.Set(uploadauth::kSignatureHeader, signed_doc["auth"]["signature"].get<std::string>());
    h.Set(uploadauth::kNonceHeader, std::to_string(signed_doc["auth"]["nonce"].get<uint64_t>()));
    h.Set(uploadauth::kExpiryHeader, std::to_string(signed_doc["auth"]["expiry"].get<uint64_t>()));
    return h;
  };
  http::Header malformed;
  malformed.Set(uploadauth::kSignatureHeader, "0xnot-a-signature");
  malformed.Set(uploadauth::kNonceHeader, "7");
  malformed.Set(uploadauth::kExpiryHeader, std::to_string(kNow + 60));
  http::Header blank;
  blank.Set(uploadauth::kSignatureHeader, "  ");
  const json plain = f.Doc(f.data);
  struct Case {
    std::string name;
    json body;
    http::Header header;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"malformed headers", plain, malformed, 400,
       "upload auth: upload authorization is missing"},
      {"blank signature header", plain, blank, 400,
       "upload auth: upload authorization is missing"},
      {"headers", plain, headers_of(f.WithAuth(plain, f.owner, 1)), 201, ""},
      // The body's envelope (nonce 1) is used already: it is refused, though the headers carry
      // a fresh one.
      {"body wins over the headers", f.WithAuth(plain, f.owner, 1),
       headers_of(f.WithAuth(plain, f.owner, 2)), 400,
       "upload auth: upload authorization nonce 1 was already used by " +
           eth::ChecksumHex(eth::AddressOf(f.owner))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest("POST", "/upload", c.body.dump(), c.header);
    r.SetRemoteAddr("10.0.0.1:4000");
    f.mux.AsHandler()(w, r);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    if (!c.error.empty()) {
      EXPECT_EQ(Body(w)["error"], c.error);
    }
  }
}

// An envelope in the headers outside its window is refused for what it is (expired, or too far
// ahead) with the miner's clock skew when it has one, never as missing; and the window is the
// chain's, so that a miner whose clock is off takes an envelope the chain's time admits.
TEST(IntakeRoutesTest, AnEnvelopeOutsideItsWindowIsRefusedForWhatItIs) {
  struct Case {
    std::string name;
    int64_t skew;         // the miner's clock less the chain's
    int64_t expiry;       // relative to the chain's time
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"expired", 0, -5, 400, "upload auth: upload authorization has expired"},
      {"too far ahead", 0, 100000, 400,
       "upload auth: upload authorization expires too far in the future"},
      {"clock two hours ahead", 7200, 600, 201, ""},
      {"clock ten minutes behind", -600, 600, 201, ""},
      {"expired, clock two hours ahead", 7200, -5, 400,
       "upload auth: upload authorization has expired (this miner's clock is 7200 s ahead of "
       "the chain)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutesFixture f(5000);
    f.miner->upload_auth_mode = "enforce";
    // The chain's latest block is at kNow - skew while the miner's clock shows kNow.
    (void)f.miner->chain_clock.Observe(kNow, kNow - c.skew);
    const json signed_doc = f.WithAuth(f.Doc(f.data), f.owner, 1, kNow - c.skew + c.expiry);
    http::Header h;
    h.Set(uploadauth::kSignatureHeader, signed_doc["auth"]["signature"].get<std::string>());
    h.Set(uploadauth::kNonceHeader, "1");
    h.Set(uploadauth::kExpiryHeader,
          std::to_string(signed_doc["auth"]["expiry"].get<uint64_t>()));
    http::ResponseRecorder w;
    auto r = http::ServerRequest::ForTest("POST", "/upload", f.Doc(f.data).dump(), h);
    r.SetRemoteAddr("10.0.0.1:4000");
    f.mux.AsHandler()(w, r);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    if (!c.error.empty()) {
      EXPECT_EQ(Body(w)["error"], c.error);
    }
  }
}

// A write the store could not make is refused with its reason, naming the shard below
// "shards" and never the store's path on this machine.
TEST(IntakeRoutesTest, AFailedStoreWriteNamesNoPathOfTheMachine) {
  RoutesFixture f(5000);
  std::filesystem::create_directories(f.miner->shard_dir);
  // A file where the intent's directory goes.
  std::ofstream(f.miner->Store().ShardDirFor(kIntent)) << "x";
  auto w = f.Post("", f.Doc(f.data));
  EXPECT_EQ(w.Status(), 500);
  const std::string error = Body(w)["error"];
  EXPECT_TRUE(error.starts_with("store shard: mkdir shards/")) << error;
  EXPECT_EQ(error.find(std::filesystem::absolute(f.miner->shard_dir).string()), std::string::npos)
      << error;
  EXPECT_EQ(error.find(f.miner->shard_dir), std::string::npos) << error;
}

// The route admits a body of 64 MiB, and the document inside may fill all of it: a shard of
// 48 MiB less a page takes up nearly all of it in base64.
TEST(IntakeRoutesTest, SingleShotDocumentsUpToTheBodyLimitAreRead) {
  constexpr size_t kLimit = size_t{64} << 20;
  RoutesFixture f((size_t{48} << 20) - 4096);
  std::string body = f.Doc(f.data).dump();
  ASSERT_LT(body.size(), kLimit);
  body.resize(kLimit, ' ');  // whitespace after the document is still the document
  auto over = f.Send("POST", "/upload", body + " ");
  EXPECT_EQ(over.Status(), 413);
  EXPECT_EQ(Body(over)["error"], "upload body exceeds the 64 MiB limit");
  auto w = f.Send("POST", "/upload", std::move(body));
  ASSERT_EQ(w.Status(), 201) << w.Body().substr(0, 200);
  EXPECT_EQ(Body(w)["shard_size"], f.data.size());
  EXPECT_TRUE(std::filesystem::exists(f.miner->Store().ShardPath(kIntent, f.hash)));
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
  EXPECT_EQ(Body(last)["shard_cid"], RawCIDForBytes(f.data));
  EXPECT_FALSE(std::filesystem::exists(f.Partial()));
  auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::string(f.data.begin(), f.data.end()));
}

// A chunk that a full or read-only volume refuses leaves nothing of its staged upload behind
// (no staging or owner file waits for a restart's clean-up), and the client starts afresh
// once the store can take shards; any other write failure keeps what was staged for the
// client's resume.
TEST(IntakeRoutesTest, AChunkAFullOrReadOnlyVolumeRefusesDropsItsStagedUpload) {
  using os::testing::FaultStep;
  struct Case {
    std::string name;
    FaultStep step;
    int err;
    bool kept;
  };
  const Case cases[] = {
      {"full volume", FaultStep::kAppend, ENOSPC, false},
      {"full after half the chunk", FaultStep::kShortAppend, ENOSPC, false},
      {"quota reached", FaultStep::kAppend, EDQUOT, false},
      {"read-only volume", FaultStep::kCreate, EROFS, false},
      {"an I/O error", FaultStep::kAppend, EIO, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::testing::FaultFileSystem fs(FaultStep::kNone, 0);
    RoutesFixture f(20000, fs);
    const std::string owner_file = f.miner->Store().PartialOwnerPath(kIntent, f.hash);
    ASSERT_EQ(f.Post("?offset=0", f.Doc(f.Slice(0, 8192))).Status(), 202);
    ASSERT_TRUE(std::filesystem::exists(f.Partial()));
    ASSERT_TRUE(std::filesystem::exists(owner_file));

    fs.Arm(c.step, c.err);
    auto refused = f.Post("?offset=8192", f.Doc(f.Slice(8192, 8192)));
    EXPECT_GE(refused.Status(), 400) << refused.Body();
    EXPECT_EQ(Body(refused)["received"], c.kept ? 8192 : 0);
    EXPECT_EQ(std::filesystem::exists(f.Partial()), c.kept);
    EXPECT_EQ(std::filesystem::exists(owner_file), c.kept);

    fs.Arm(FaultStep::kNone, 0);
    const size_t from = c.kept ? 8192 : 0;
    auto last = f.Post("?offset=" + std::to_string(from) + "&final=1",
                       f.Doc(f.Slice(from, f.data.size() - from)));
    ASSERT_EQ(last.Status(), 201) << last.Body();
    auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::string(f.data.begin(), f.data.end()));
  }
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
// behind the same address cannot append to a staged upload that another signer began. The
// first chunk's authorization covers the whole upload: later chunks need no envelope, and
// one whose envelope has expired since is still its signer's.
TEST(IntakeRoutesTest, LaterChunksAreBoundToTheFirstChunksSignerAndClient) {
  RoutesFixture f(20000);
  f.miner->upload_auth_mode = "enforce";
  const eth::PrivateKey intruder = TestKey(7);
  agentkey::v1::AgentKey key;
  key.Master = Bech32Of(f.owner);
  key.Permissions = {"write_data"};
  key.Status = "active";
  f.chain.agent_keys[Bech32Of(intruder)] = key;
  const std::string shard_text =
      "shard \"" + f.hash + "\" of intent \"" + kIntent + "\"";
  const int64_t later = kNow + 3600;  // the first chunk's envelope expired long ago
  struct Step {
    std::string name;
    int64_t now;
    size_t from, n;
    std::string query;
    std::optional<std::pair<const eth::PrivateKey*, uint64_t>> signer;
    int64_t expiry;
    std::string remote;
    int status;
    std::string error;
    int64_t received;
  };
  const Step steps[] = {
      {"first chunk signed by the owner", kNow, 0, 8192, "?offset=0",
       std::pair{&f.owner, uint64_t{1}}, kNow + 600, "10.0.0.1:4000", 202, "", 8192},
      {"unsigned later chunk, an hour on", later, 8192, 8192, "?offset=8192", std::nullopt, 0,
       "10.0.0.1:4000", 202, "", 16384},
      {"another client", later, 16384, 3616, "?offset=16384", std::nullopt, 0, "10.0.0.2:4000",
       400, shard_text + " is being uploaded by another client", 0},
      {"another signer behind the same address", later, 16384, 3616, "?offset=16384",
       std::pair{&intruder, uint64_t{2}}, later + 600, "10.0.0.1:4000", 400,
       shard_text + " was begun by signer " + eth::ChecksumHex(eth::AddressOf(f.owner)) +
           "; this chunk is signed by " + eth::ChecksumHex(eth::AddressOf(intruder)),
       0},
      {"final chunk with the first, expired envelope", later, 16384, 3616,
       "?offset=16384&final=1", std::pair{&f.owner, uint64_t{1}}, kNow + 600, "10.0.0.1:4000",
       201, "", -1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    f.now = s.now;
    json doc = f.Doc(f.Slice(s.from, s.n));
    if (s.signer) doc = f.WithAuth(doc, *s.signer->first, s.signer->second, s.expiry);
    auto w = f.Post(s.query, doc, s.remote);
    ASSERT_EQ(w.Status(), s.status) << w.Body();
    if (!s.error.empty()) {
      EXPECT_EQ(Body(w)["error"], s.error);
    }
    if (s.received >= 0) {
      EXPECT_EQ(Body(w)["received"], s.received);
    }
  }
  auto stored = f.miner->Store().ReadShard(kIntent, f.hash);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::string(f.data.begin(), f.data.end()));
}

// Before its final chunk the staged upload answers the resume query of its own client only.
TEST(IntakeRoutesTest, SignedStagingResumesForItsClient) {
  RoutesFixture f(20000);
  f.miner->upload_auth_mode = "enforce";
  ASSERT_EQ(f.Post("?offset=0", f.WithAuth(f.Doc(f.Slice(0, 8192)), f.owner, 1)).Status(), 202);
  const std::string resume = "/upload/resume?intent=" + kIntent + "&hash=" + f.hash;
  EXPECT_EQ(Body(f.Send("GET", resume))["received"], 8192);
  EXPECT_EQ(f.Send("GET", resume, "", "10.0.0.2:4000").Status(), 404);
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

// The check record an upload leaves beside its shard, or nullopt.
std::optional<ShardCheck> CheckOf(const RoutesFixture& f) {
  return ReadShardCheck(f.miner->Store().ShardPath(kIntent, f.hash));
}

// An upload records that its bytes were checked, so serving them reads no copy; the record
// speaks for the file only as it was written and for an hour.
TEST(IntakeRoutesTest, AnUploadedShardIsServedOnItsCheckRecordForAnHour) {
  RoutesFixture f(9000);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  const auto written = CheckOf(f);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->key, f.hash);
  EXPECT_EQ(written->checked_unix, kNow);
  EXPECT_EQ(written->file.size, f.data.size());
  const std::string target = "/shards/" + f.hash + ".bin?intent=" + kIntent;
  const std::string served(f.data.begin(), f.data.end());
  f.now = kNow + kShardRecheckSeconds - 1;
  auto w = f.Send("GET", target);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), served);
  EXPECT_EQ(CheckOf(f)->checked_unix, kNow) << "a holding record is not renewed";
  // An hour on, the bytes are checked again and the record renewed.
  f.now = kNow + kShardRecheckSeconds;
  w = f.Send("GET", target);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), served);
  EXPECT_EQ(CheckOf(f)->checked_unix, kNow + kShardRecheckSeconds);
  // A missing or unreadable record means a check now, and a new record.
  const std::string record = ShardCheckPath(f.miner->Store().ShardPath(kIntent, f.hash));
  for (const char* content :
       std::initializer_list<const char*>{"", "shard-check 1 zz\n", nullptr}) {
    SCOPED_TRACE(content == nullptr ? "missing" : content);
    std::filesystem::remove(record);
    if (content != nullptr) std::ofstream(record) << content;
    f.now = f.now + 1;
    w = f.Send("GET", target);
    EXPECT_EQ(w.Status(), 200);
    ASSERT_TRUE(CheckOf(f).has_value());
    EXPECT_EQ(CheckOf(f)->checked_unix, f.now.load());
  }
  // Removing the shard removes its record too.
  ASSERT_TRUE(f.miner->Store().RemoveFile(f.miner->Store().ShardPath(kIntent, f.hash)).value());
  EXPECT_FALSE(std::filesystem::exists(record));
}

// Changed bytes are never served as good, whether or not the change kept the file's
// modification time: the record no longer holds, and the check refuses them.
TEST(IntakeRoutesTest, ACorruptedShardIsRefusedDespiteItsCheckRecord) {
  struct Case {
    const char* name;
    bool keep_mtime;
  } cases[] = {{"byte flipped", false}, {"byte flipped, modification time put back", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutesFixture f(9000);
    ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
    const std::string target = "/shards/" + f.hash + "?intent=" + kIntent;
    ASSERT_EQ(f.Send("GET", target).Status(), 200);
    const std::string path = f.miner->Store().ShardPath(kIntent, f.hash);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(4500);
      file.put(static_cast<char>(f.data[4500] ^ 0x01));
    }
    if (c.keep_mtime) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
    f.lines.clear();
    auto w = f.Send("GET", target);
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.Body(), "shard failed integrity check\n");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_TRUE(f.lines[0].starts_with("shard serve: integrity check failed for " + f.hash))
        << f.lines[0];
    EXPECT_EQ(f.Send("GET", target).Status(), 500) << "a refusal leaves no record that holds";
  }
}

// The upload counters of GET /metrics count the HTTP route's replies; uploads over the shard
// network, accepted or refused, are not among them.
TEST(IntakeRoutesTest, ShardNetworkUploadsAreNotCountedAsHttpUploads) {
  RoutesFixture f(5000);
  P2PIntake& p2p = f.routes->P2P(*f.miner);
  json meta = f.Doc(f.data);
  meta.erase("data_base64");
  p2pnet::UploadContext ctx;
  ctx.deadline = libp2p::After(std::chrono::seconds(30));
  ctx.peer = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  auto stored = p2p.Upload(ctx, meta.dump(), f.data, 0, true);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(json::parse(core::AsText(*stored))["shard_hash"], f.hash);
  json wrong = meta;
  wrong["shard_size"] = 4999;
  auto refused = p2p.Upload(ctx, wrong.dump(), f.data, 0, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "shard size mismatch");
  auto chunk = p2p.Upload(ctx, meta.dump(), f.Slice(0, 4096), 0, false);
  ASSERT_TRUE(chunk) << chunk.error().Text();
  EXPECT_EQ(f.miner->metrics.uploads_ok.load(), 0u);
  EXPECT_EQ(f.miner->metrics.uploads_failed.load(), 0u);
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  EXPECT_EQ(f.miner->metrics.uploads_ok.load(), 1u);
}

// A block copied by the legacy import lies in the flat layout under the digest of its old CID,
// the SHA-256 of its whole content: it is served by that name, over HTTP and the shard network,
// behind the serve gate of the intent the reader names, and never to a reader that names none.
TEST(IntakeRoutesTest, ImportedLegacyBlocksAreServedByTheirNameBehindTheGate) {
  RoutesFixture f(5000);
  const core::Bytes block = Pattern(10000, 5);  // three leaves: the Merkle root is no SHA-256
  const std::string digest = ServedShardDigest(block);
  const auto legacy = f.dir / "old-node";
  std::filesystem::create_directories(legacy / "blocks");
  {
    std::ofstream out(legacy / "blocks" / (RawCIDForBytes(block) + ".block"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  ASSERT_TRUE(ImportLegacyBlocks(http::CancelToken(), f.miner->Store(), os::LocalFileSystem(),
                                 legacy.string(), [](std::string_view) {}));
  f.http.Answer("http://gw/intents/blocked", 200, R"({"access_reason":"frozen"})");
  const std::string bytes(block.begin(), block.end());
  struct Case {
    std::string name, target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"named by its digest", "/shards/" + digest + "?intent=" + kIntent, 200, bytes},
      {"with 0x and .bin", "/shards/0x" + digest + ".bin?intent=" + kIntent, 200, bytes},
      {"no intent", "/shards/" + digest, 404, "shard unavailable\n"},
      {"gate refuses", "/shards/" + digest + "?intent=blocked", 403, "shard is not available\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = f.Send("GET", c.target);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
  }
  P2PIntake& p2p = f.routes->P2P(*f.miner);
  const auto deadline = libp2p::After(std::chrono::seconds(30));
  auto fetched = p2p.Fetch(deadline, {digest, "", kIntent});
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(*fetched, block);
  auto by_cid = p2p.Fetch(deadline, {"", RawCIDForBytes(block), kIntent});
  ASSERT_TRUE(by_cid) << by_cid.error().Text();
  EXPECT_FALSE(p2p.Fetch(deadline, {digest, "", ""}));
  // The flat layout's content must still match the name it lies under.
  {
    std::ofstream out(f.miner->Store().LegacyShardPath(digest), std::ios::binary);
    out << "tampered";
  }
  EXPECT_EQ(f.Send("GET", "/shards/" + digest + "?intent=" + kIntent).Status(), 500);
  EXPECT_FALSE(p2p.Fetch(deadline, {digest, "", kIntent}));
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
  // The same batch asked again (its answer lost) gets the same signature.
  auto again = f.Send("POST", "/sign-batch", good);
  ASSERT_EQ(again.Status(), 200) << again.Body();
  EXPECT_EQ(Body(again)["signature"], answer["signature"]);
}

}  // namespace
}  // namespace zelk::miner

namespace zelk::miner {
namespace {

// A batch of one intent's rows, each with a fresh envelope of the owner.
struct BatchFixture : RoutesFixture {
  BatchFixture() : RoutesFixture(5000) {
    storage::MinerView me;
    me.MinerId = 7;
    me.Status = "active";
    chain.miners[miner->address] = me;
    // The same stored shard fills a second slot of the grid, at segment 1.
    storage::StorageAssignment second = chain.intents[kIntent].Assignments[0];
    second.SegmentIndex = 1;
    chain.intents[kIntent].Assignments.push_back(second);
  }
  json Row(int64_t segment, uint64_t nonce) {
    return {{"segment_index", segment}, {"shard_index", 0}, {"shard_hash", hash},
            {"shard_size", data.size()}, {"auth", WithAuth(json::object(), owner, nonce)["auth"]}};
  }
  std::string Request(json rows) const {
    return json{{"intent_id", kIntent}, {"miner_id", 7}, {"rows", std::move(rows)}}.dump();
  }
};

TEST(IntakeRoutesTest, SignBatchDigestIsIndependentOfRowOrder) {
  BatchFixture f;
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  auto in_order = f.Send("POST", "/sign-batch", f.Request({f.Row(0, 1), f.Row(1, 2)}));
  auto reversed = f.Send("POST", "/sign-batch", f.Request({f.Row(1, 3), f.Row(0, 4)}));
  ASSERT_EQ(in_order.Status(), 200) << in_order.Body();
  ASSERT_EQ(reversed.Status(), 200) << reversed.Body();
  EXPECT_EQ(Body(in_order)["batch_hash"], Body(reversed)["batch_hash"]);
  EXPECT_EQ(Body(in_order)["signature"], Body(reversed)["signature"]);
}

// A batch signed once is signed again when asked again with the same rows, whatever their
// authorisations; a different batch is refused any nonce accepted before.
TEST(IntakeRoutesTest, SignBatchAnswersTheSameBatchAgainAndRefusesANonceInAnother) {
  BatchFixture f;
  ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
  const std::string one = f.Request({f.Row(0, 1)});
  auto first = f.Send("POST", "/sign-batch", one);
  ASSERT_EQ(first.Status(), 200) << first.Body();
  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"the same request", one, 200},
      {"the same rows with a fresh nonce", f.Request({f.Row(0, 9)}), 200},
      {"another batch reusing the nonce", f.Request({f.Row(0, 1), f.Row(1, 2)}), 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = f.Send("POST", "/sign-batch", c.body);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    if (c.status == 200) {
      EXPECT_EQ(Body(w)["signature"], Body(first)["signature"]);
    } else {
      EXPECT_EQ(Body(w)["error"], "row 0 authorization nonce 1 was already used by " +
                                      eth::ChecksumHex(eth::AddressOf(f.owner)));
    }
  }
}

// The receipt and the batch co-signature this miner gives, against
// testing/vectors/miner_receipts.json, which the web interface's receipt checks read
// (clients/desktop/ui/src/uploads/receiptCheck.test.ts): what they accept is what a miner
// signs. The shard id carries the characters Go's JSON escapes. With
// ZELK_WRITE_MINER_RECEIPTS=1 the test writes the file from this miner's answers instead.
TEST(IntakeRoutesTest, ReceiptAndBatchSignatureMatchTheSharedVectors) {
  constexpr const char* kFile = "testing/vectors/miner_receipts.json";
  const bool write = std::getenv("ZELK_WRITE_MINER_RECEIPTS") != nullptr;
  BatchFixture f;
  json doc = f.Doc(f.data);
  doc["shard_id"] = "s<0>&\u2028\u00e9";
  doc["segment_root"] = std::string(64, 'c');
  doc["file_root"] = std::string(64, 'd');
  auto up = f.Post("", doc);
  ASSERT_EQ(up.Status(), 201) << up.Body();
  const json receipt = Body(up);
  const legacysign::MinerReceipt rebuilt = SignedFields(receipt);
  const json rows = {f.Row(0, 1), f.Row(1, 2)};
  auto batch = f.Send("POST", "/sign-batch", f.Request(rows));
  ASSERT_EQ(batch.Status(), 200) << batch.Body();
  json batch_rows = json::array();
  for (const json& r : rows) {
    batch_rows.push_back({{"segment_index", r["segment_index"]},
                          {"shard_index", r["shard_index"]},
                          {"shard_hash", r["shard_hash"]}});
  }
  const json actual = {
      {"receipts",
       {{{"name", "single-shot upload, shard id with escaped characters"},
         {"receipt", receipt},
         {"payload", legacysign::ReceiptPayload(rebuilt)},
         {"miner_address", f.miner->address_hex}}}},
      {"batch_signatures",
       {{{"name", "two rows of one miner"},
         {"chain_id", f.miner->ChainID()},
         {"miner_id", 7},
         {"intent_id", kIntent},
         {"rows", batch_rows},
         {"answer", Body(batch)},
         {"miner_address", f.miner->address_hex}}}},
  };
  if (write) {
    json out = {{"description",
                 "A miner's receipt and receipt-batch co-signature as the miner program answers "
                 "them (written by cmd/zelk-miner/intake/tests/intake_routes_test.cc)."}};
    out.update(actual);
    std::ofstream(vectors::SourcePath(kFile)) << out.dump(1) << "\n";
    return;
  }
  const json& expected = vectors::VectorFile(kFile);
  EXPECT_EQ(actual["receipts"], expected.at("receipts"));
  EXPECT_EQ(actual["batch_signatures"], expected.at("batch_signatures"));
}

TEST(IntakeRoutesTest, SignBatchChainFailuresAre502) {
  struct Case {
    std::string name;
    std::function<void(BatchFixture&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"own miner record",
       [](BatchFixture& f) { f.chain.miner_error = "rpc error: connection refused"; },
       "read own miner record: rpc error: connection refused"},
      {"intent lookup", [](BatchFixture& f) { f.chain.intents.clear(); },
       "intent " + kIntent + " not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchFixture f;
    ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
    c.setup(f);
    auto w = f.Send("POST", "/sign-batch", f.Request({f.Row(0, 1)}));
    EXPECT_EQ(w.Status(), 502);
    EXPECT_EQ(Body(w)["error"], c.error);
  }
}

// Eight requests waiting on the chain hold every lookup slot: eight batches hold every batch
// slot as well, so a ninth batch is refused at once; eight uploads leave the batch slots free,
// and a batch gives up after its wait for a lookup slot.
TEST(IntakeRoutesTest, SignBatchBusyAnswers429) {
  struct Case {
    std::string name, route;
    int held_status;
    std::string error;
  };
  const Case cases[] = {
      {"eight batches", "/sign-batch", 200, "too many concurrent batch signs; retry shortly"},
      {"eight uploads", "/upload", 201, "batch sign lookup is busy; retry shortly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchFixture f;
    ASSERT_EQ(f.Post("", f.Doc(f.data)).Status(), 201);
    f.miner->upload_auth_mode = "enforce";
    const int before = f.chain.IntentCalls();
    f.chain.Hold(true);
    std::vector<std::future<int>> held;
    for (uint64_t i = 0; i < 8; ++i) {
      const std::string body = c.route == "/upload"
                                   ? f.WithAuth(f.Doc(f.data), f.owner, 100 + i).dump()
                                   : f.Request({f.Row(0, 100 + i)});
      held.push_back(std::async(std::launch::async, [&f, &c, body] {
        return f.Send("POST", c.route, body).Status();
      }));
    }
    while (f.chain.IntentCalls() < before + 8) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto w = f.Send("POST", "/sign-batch", f.Request({f.Row(0, 200)}));
    EXPECT_EQ(w.Status(), 429);
    EXPECT_EQ(Body(w)["error"], c.error);
    f.chain.Hold(false);
    for (auto& r : held) EXPECT_EQ(r.get(), c.held_status);
  }
}

}  // namespace
}  // namespace zelk::miner
