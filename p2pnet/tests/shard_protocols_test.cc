// The shard fetch and upload protocols between hosts on loopback: request and header limits,
// status bytes and texts, admission limits, verification, and the upload client.
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "p2pnet/batch_frames.h"
#include "p2pnet/chunk_offset.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "p2pnet/upload_status_reader.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/hostile_texts.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/varint.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tests/pipe_stream.h"
#include "p2pnet/tests/shard_exchange.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::p2pnet {
namespace {

using libp2p::After;
using testing::Exchange;
using testing::Framed;
using testing::Shard;

// Port 0 lets the system pick a free port for each host, so several hosts can listen on loopback
// in one test, and a fresh key gives each its own peer ID.
std::shared_ptr<libp2p::Host> NewShardHost() {
  libp2p::HostConfig c;
  c.identity = libp2p::PrivateKey::GenerateEd25519();
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return libp2p::Host::New(std::move(c)).value();
}

// One server and n clients that can already dial it. Tests declare the Net before the protocol
// server and the Gate, so those are destroyed first, while the hosts are still open.
struct Net {
  std::shared_ptr<libp2p::Host> server;
  std::vector<std::shared_ptr<libp2p::Host>> clients;
  explicit Net(int n) : server(NewShardHost()) {
    for (int i = 0; i < n; ++i) {
      clients.push_back(NewShardHost());
      // Exchange opens its stream by peer ID alone, so the server's addresses have to be in the
      // client's peerstore beforehand. Nothing is recorded the other way: the server only answers.
      clients.back()->peerstore().AddAddrs(server->ID(), server->Addrs());
    }
  }
  ~Net() {
    for (auto& c : clients) c->Close();
    server->Close();
  }
};

// Pins how a shard is hashed around the 4096-byte page: up to one page the commitment is the plain
// SHA-256, and above it the pages become leaves of a Merkle tree. The CID hashes the whole content
// instead, so for 4097 bytes the two values differ and VerifyShard has to check each in its own
// way.
TEST(ShardVerifyTest, CommitmentsAndCids) {
  EXPECT_EQ(ShardCommitment({}), core::HexEncode(core::Sha256({})));
  const core::Bytes page = Shard(4096);
  EXPECT_EQ(ShardCommitment(page), core::HexEncode(core::Sha256(page)));
  const core::Bytes more = Shard(4097);
  // 4097 bytes split into a full page of 4096 and a last leaf of 1 byte, which is hashed as it is,
  // without padding.
  const auto left = core::Sha256(core::ByteView(more).first(4096));
  const auto right = core::Sha256(core::ByteView(more).subspan(4096));
  EXPECT_EQ(ShardCommitment(more), core::HexEncode(storage::MerkleParent(left, right)));

  const std::string cid = encoding::Cid::RawOf(more).ToString();
  EXPECT_EQ(HashFromCID(cid).value(), core::HexEncode(core::Sha256(more)));
  // An identity multihash holds the bytes themselves in place of a digest, so there is no SHA-256
  // to take from it; its code is the 0 in the error text.
  const std::string identity =
      encoding::Cid::V1(encoding::kCodecRaw, encoding::Multihash::Identity(core::Bytes{1, 2})).ToString();
  auto bad = HashFromCID(identity);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "shard cid must be sha2-256, got code 0");

  // Only the digits are raised to upper case; the prefix is added afterwards and stays "0x". The
  // comparison ignores the case of the digits but not of the prefix: with "0X" the same hash is a
  // mismatch.
  std::string upper = ShardCommitment(more);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifyShard("0x" + upper, cid, more).has_value());
  auto capital_x = VerifyShard("0X" + ShardCommitment(more), "", more);
  ASSERT_FALSE(capital_x.has_value());
  EXPECT_TRUE(capital_x.error().Text().starts_with("shard hash mismatch: got "));
  // The CID is well formed but names the 4096-byte page, so the error is about the content and not
  // about parsing.
  auto other = VerifyShard("", encoding::Cid::RawOf(page).ToString(), more);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Text(), "shard cid does not match content");
}

// Drives the server with one framed request per row. An answer is a status byte followed by the
// shard; refusals bring the status byte alone, or nothing at all when the request is too long to
// be read.
TEST(ShardServerTest, RequestsAndStatuses) {
  Net net(1);
  const core::Bytes shard = Shard(10000);
  // The fetcher refers to both shards, so they are declared before the server and outlive it.
  const core::Bytes max_shard = Shard(kMaxShardSize);
  // The fetcher chooses its answer by intent and ignores the requested hash. That lets the "wrong
  // hash" row receive a real shard, so its status 2 comes from the server's check of the bytes
  // against the request.
  auto server = ShardServer::New(net.server, [&](libp2p::Deadline, const ShardRequest& r)
                                                 -> core::Result<core::Bytes> {
    if (r.intent == "missing") return core::Fail("no such shard");
    if (r.intent == "empty") return core::Bytes();
    if (r.intent == "max") return max_shard;
    if (r.intent == "over") {
      core::Bytes b = max_shard;
      b.push_back(0);
      return b;
    }
    return shard;
  });
  ASSERT_TRUE(server.has_value());
  const std::string hash = ShardCommitment(shard);
  const std::string cid = encoding::Cid::RawOf(shard).ToString();
  std::string big_request = "{\"hash\":\"" + hash + "\",\"pad\":\"";
  // Pads the request to exactly 65536 bytes. The text so far is 82 bytes (9, the 64 hex digits, 9)
  // and the closing quote and brace take 2, so 65452 fill characters are added.
  big_request += std::string(65536 - big_request.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big_request.size(), 65536u);
  struct Case {
    const char* name;
    core::Bytes request;
    std::optional<uint8_t> status;  // none: closed without a status
    // Bytes expected after the status byte. Rows that leave it at 0 also check that a refusal
    // carries no shard data.
    size_t body = 0;
  };
  // Status 0 is a served shard, 1 a fetch that failed or gave no bytes, 2 a bad request or a shard
  // that fails the checks. The 65537-byte row only adds a space, which is still valid JSON, so
  // length alone decides it.
  const Case table[] = {
      {"hash", Framed("{\"hash\":\"" + hash + "\"}"), 0, shard.size()},
      {"cid only", Framed("{\"cid\":\"" + cid + "\"}"), 0, shard.size()},
      {"request of 65536 bytes", Framed(big_request), 0, shard.size()},
      {"request of 65537 bytes", Framed(big_request + " "), std::nullopt},
      {"empty message", Framed(""), 2},
      {"neither hash nor cid", Framed("{\"intent\":\"i\"}"), 2},
      {"not json", Framed("{"), 2},
      {"fetch fails", Framed("{\"hash\":\"" + hash + "\",\"intent\":\"missing\"}"), 1},
      {"empty shard", Framed("{\"hash\":\"" + hash + "\",\"intent\":\"empty\"}"), 1},
      {"wrong hash", Framed("{\"hash\":\"0X" + hash + "\"}"), 2},
      {"64 MiB", Framed("{\"hash\":\"" + ShardCommitment(max_shard) + "\",\"intent\":\"max\"}"), 0,
       kMaxShardSize},
      {"64 MiB and one byte", Framed("{\"hash\":\"" + hash + "\",\"intent\":\"over\"}"), 2},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = Exchange(*net.clients[0], net.server->ID(), kShardProtocol, c.request);
    // Exchange turns a failed read into an error, so this holds for the row without a status too:
    // the server has to end that stream in order, not reset it.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    if (!c.status) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_FALSE(got->empty());
    EXPECT_EQ((*got)[0], *c.status);
    EXPECT_EQ(got->size() - 1, c.body);
  }
}

// A fetcher that holds every call until released.
struct Gate {
  // Guards both waiting and open, which handler threads and the test thread share.
  std::mutex mu;
  std::condition_variable cv;
  // Counts arrivals and is never lowered, so a test that fills slots in rounds has to wait for the
  // running total.
  int waiting = 0;
  bool open = false;
  // Counts the caller before blocking it, so a test that sees n knows n handlers are inside. Once
  // the gate is open, later callers pass straight through.
  void Wait() {
    std::unique_lock lock(mu);
    ++waiting;
    // Handlers and the test thread wait on the same condition variable. Waking just one could pick
    // another held handler, which would go back to sleep while the test misses the arrival.
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // Waits until n calls have arrived in total, and returns false after 10 seconds so that a
  // missing call fails the test instead of hanging it.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Clients 0 to 3 hold two streams each. Client 4 holds none, so its refusal can only come from the
// overall limit.
TEST(ShardServerTest, SlotsPerPeerAndOverall) {
  Net net(5);
  Gate gate;
  const core::Bytes shard = Shard(100);
  auto server = ShardServer::New(net.server, [&](libp2p::Deadline, const ShardRequest&) {
    gate.Wait();
    return core::Result<core::Bytes>(shard);
  });
  ASSERT_TRUE(server.has_value());
  const core::Bytes request = Framed("{\"hash\":\"" + ShardCommitment(shard) + "\"}");
  std::vector<std::thread> held;
  std::atomic<int> served{0};
  // Two streams of each of four peers fill the eight slots.
  for (int i = 0; i < 8; ++i) {
    // Exchange returns only after the server has answered, so each held request needs its own
    // thread. The index is copied because the loop goes on changing it; i / 2 maps 0..7 to clients
    // 0,0,1,1,2,2,3,3.
    held.emplace_back([&, i] {
      auto got = Exchange(*net.clients[i / 2], net.server->ID(), kShardProtocol, request);
      if (got && !got->empty() && (*got)[0] == 0) ++served;
    });
  }
  // The probes below mean something only once all eight slots are taken. A probe sent earlier
  // could be admitted itself and would then block on the gate.
  ASSERT_TRUE(gate.AwaitWaiting(8));
  struct Case {
    const char* name;
    int client;
  };
  const Case table[] = {{"a peer's third stream", 0}, {"a ninth stream overall", 4}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = Exchange(*net.clients[c.client], net.server->ID(), kShardProtocol, request);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Compares the whole answer: a busy refusal is the status byte and nothing after it.
    EXPECT_EQ(*got, core::Bytes{kStatusBusy});
  }
  gate.Open();
  for (auto& t : held) t.join();
  EXPECT_EQ(served.load(), 8);
  // Read right after the joins with no further wait, so a slot has to be given back before the
  // client sees the end of its stream.
  EXPECT_EQ((*server)->admission().InFlight(), 0);
}

// Traces a 64 MiB budget: 40 are held, 30 more would make 70 and are refused, 24 more make exactly
// 64 and are admitted, and then not even one byte fits. Refused calls leave nothing counted.
TEST(AdmissionTest, ByteBudgetOfUploads) {
  Admission a({8, 2, 4, 64 << 20});
  Release first = a.Acquire("p1", "1.2.3.4", 40 << 20);
  ASSERT_TRUE(first);
  EXPECT_FALSE(a.Acquire("p2", "1.2.3.4", 30 << 20));
  Release third = a.Acquire("p3", "1.2.3.4", 24 << 20);
  EXPECT_TRUE(third);
  EXPECT_FALSE(a.Acquire("p4", "", 1));  // the budget is full (64 MiB)
  first();
  first();  // a second call gives nothing back twice
  // Only the 24 MiB of the third upload remain. Had the second call counted, the total would be 24
  // - 40 = -16 MiB and the number in flight 0.
  EXPECT_EQ(a.InFlightBytes(), 24 << 20);
  EXPECT_EQ(a.InFlight(), 1);
  EXPECT_FALSE(a.Acquire("p5", "", 0) == nullptr);
}

// A relay reads the count a miner's chunk refusal names back from its text, and nothing from
// any other text.
TEST(UploadTest, TheReceivedCountOfAnOffsetRefusal) {
  // The wording is part of the contract between miner and relay, because ReceivedOfOffsetMismatch
  // takes the number out of this text. A change to one needs the same change to the other.
  EXPECT_EQ(OffsetMismatchText(5, 9000), "resume offset 5 does not match the 9000 bytes already received");
  // Text in front is accepted, since the upload client puts "miner rejected upload: " before a
  // miner's words. A negative, missing or non-numeric count gives nothing, as does a text without
  // its ending. The 20-digit count is above the int64 maximum of 9223372036854775807 and must not
  // be clamped or wrapped.
  const struct {
    std::string text;
    std::optional<int64_t> received;
  } cases[] = {
      {OffsetMismatchText(0, 0), 0},
      {"miner rejected upload: " + OffsetMismatchText(1048576, 2097152), 2097152},
      {"resume offset 5 does not match the -3 bytes already received", std::nullopt},
      {"resume offset 5 does not match the  bytes already received", std::nullopt},
      {"resume offset x does not match the 7 bytes already received", std::nullopt},
      {"resume offset 5 does not match the 99999999999999999999 bytes already received", std::nullopt},
      {"resume offset 5 does not match the 7 bytes", std::nullopt},
      {"miner upload slots are busy; retry shortly", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReceivedOfOffsetMismatch(c.text), c.received);
  }
}

// A co-signature's answer is read back as it was written; a status that is no HTTP status
// (one that would wrap to 200 as an int among them), a body past the limit and a cut answer are
// errors, never an answer.
TEST(BatchFramesTest, AnswersReadBackAndMalformedOnesAreRefused) {
  const BatchReply ok{200, R"({"miner_id":7,"signature":"0x01"})"};
  auto [w, r] = libp2p::testing::PipeStream::Pair();
  ASSERT_TRUE(w->Write(EncodeBatchAnswer(ok)).has_value());
  w->Close();
  EXPECT_EQ(ReadBatchAnswer(*r), ok);

  // Builds the frame by hand, as a varint status and then a length-prefixed body.
  // EncodeBatchAnswer cannot make the oversized row, because it replaces such a body with a short
  // refusal.
  auto answer_of = [](uint64_t status, std::string_view body) {
    core::Bytes out = encoding::EncodeUvarint(status).value();
    const core::Bytes framed = libp2p::LengthPrefixed(core::AsBytes(body));
    out.insert(out.end(), framed.begin(), framed.end());
    return out;
  };
  // The length prefix still says 2 bytes but only 1 follows, so the reader meets the end in the
  // middle of the body.
  core::Bytes cut = answer_of(200, "{}");
  cut.pop_back();
  // In the first row 2^32 + 200 = 4294967496, whose low 32 bits are 200; the status has to be
  // checked at full width before it is narrowed.
  const struct {
    std::string name;
    core::Bytes bytes;
    std::string error;
  } cases[] = {
      {"wraps to 200", answer_of((uint64_t{1} << 32) + 200, "{}"), "is not an HTTP status"},
      {"zero status", answer_of(0, "{}"), "is not an HTTP status"},
      {"status 600", answer_of(600, "{}"), "is not an HTTP status"},
      {"body too large", answer_of(200, std::string(kMaxBatchAnswer + 1, 'x')), "batch answer over 65536 bytes"},
      {"cut body", cut, "EOF"},
      {"empty", {}, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = libp2p::testing::PipeStream::Pair();
    if (!c.bytes.empty()) {
      ASSERT_TRUE(a->Write(c.bytes).has_value());
    }
    // Closing gives the reader its end of stream, which is what the "cut body" and "empty" rows
    // expect to see reported as EOF.
    a->Close();
    auto got = ReadBatchAnswer(*b);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
  }
  // An answer past the limit is sent as the short refusal, with its status.
  auto [x, y] = libp2p::testing::PipeStream::Pair();
  ASSERT_TRUE(x->Write(EncodeBatchAnswer({200, std::string(kMaxBatchAnswer + 1, 'x')})).has_value());
  x->Close();
  EXPECT_EQ(ReadBatchAnswer(*y), (BatchReply{200, R"({"error": "batch answer too large"})"}));
}

// For a relayed address the IP in front belongs to the relay, not to the peer behind it, so the
// result is empty. Using it would count all peers of one relay against a single IP limit.
TEST(UploadTest, RemoteIp) {
  EXPECT_EQ(RemoteIP("/ip4/203.0.113.9/tcp/4001"), "203.0.113.9");
  EXPECT_EQ(RemoteIP("/ip6/::1/tcp/4001"), "::1");
  EXPECT_EQ(RemoteIP("/ip4/1.2.3.4/tcp/1/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq/p2p-circuit"), "");
  EXPECT_EQ(RemoteIP(""), "");
}

struct Upload {
  uint8_t status;
  std::string answer;
};

// Sends a framed header and then `body` filler bytes, whatever size the header declares; tests use
// the difference to send a short body or none. Exchange then closes the writing side, so the
// server sees the end of the data instead of waiting for more.
core::Result<Upload> RawUpload(libp2p::Host& from, const libp2p::PeerId& to, std::string_view header,
                               size_t body) {
  core::Bytes send = Framed(header);
  send.resize(send.size() + body, 0x42);
  auto got = Exchange(from, to, kUploadProtocol, send);
  if (!got) return core::Fail(got.error());
  // 255 is this helper's own mark for a stream that ended without a status byte; the server did
  // not send it.
  if (got->empty()) return Upload{255, ""};
  auto len = encoding::ReadUvarint(core::ByteView(*got).subspan(1));
  if (!len) return core::Fail(len.error());
  // The answer is the status, a varint length and the text. The text is taken up to the end of the
  // stream and not cut at the length, so stray bytes after it would fail the comparison.
  return Upload{(*got)[0], std::string(got->begin() + 1 + len->length, got->end())};
}

// Puts meta in unquoted, so it has to be JSON itself. There is no "final" field, and the server
// treats such an upload as a non-final chunk.
std::string Header(int64_t size, const char* meta = "{\"intent_id\":\"i1\"}") {
  return std::string("{\"meta\":") + meta + ",\"size\":" + std::to_string(size) + "}";
}

// An upload handler that holds each upload until the gate opens, then answers "{}".
UploadHandler HeldAtGate(Gate& gate) {
  // Keeps a reference to the gate, which therefore has to outlive the server; the tests declare
  // the Gate first.
  return [&gate](const UploadContext&, std::string_view, core::ByteView, int64_t, bool) {
    gate.Wait();
    return core::Result<core::Bytes>(core::ToBytes("{}"));
  };
}

TEST(UploadServerTest, HeaderChecksAndAnswers) {
  Net net(1);
  std::atomic<int> handled{0};
  auto server = ShardUploadServer::New(net.server, [&](const UploadContext& ctx, std::string_view,
                                                       core::ByteView body, int64_t, bool final)
                                                       -> core::Result<core::Bytes> {
    ++handled;
    if (ctx.peer.empty()) return core::Fail("no peer");
    // Reports the size of the body it was given, so the expected answer also proves that the whole
    // chunk reached the handler.
    if (!final) return core::ToBytes("{\"received\":" + std::to_string(body.size()) + "}");
    return core::ToBytes("{\"receipt\":true}");
  });
  ASSERT_TRUE(server.has_value());
  struct Case {
    const char* name;
    std::string header;
    size_t body;
    uint8_t status;
    std::string answer;
  };
  // 67108864 is 64 MiB, the largest size accepted, and one byte more is refused from the header
  // alone. A status of 2 comes with a reason. The last two rows get no status: a header of 65537
  // bytes, and a body that ends after 50 of its 100 bytes.
  const Case table[] = {
      {"size 0", Header(0), 0, 2, "{\"error\":\"invalid shard size\"}"},
      {"size above 64 MiB", Header(67108865), 0, 2, "{\"error\":\"invalid shard size\"}"},
      {"no meta", "{\"size\":5}", 0, 2, "{\"error\":\"invalid upload envelope\"}"},
      {"not json", "{", 0, 2, "{\"error\":\"invalid upload envelope\"}"},
      {"non-final chunk", Header(1000), 1000, 0, "{\"received\":1000}"},
      {"64 MiB", Header(67108864), 67108864, 0, "{\"received\":67108864}"},
      {"final", "{\"meta\":{},\"size\":3,\"final\":true}", 3, 0, "{\"receipt\":true}"},
      {"header that is too long", std::string(65537, ' '), 0, 255, ""},
      {"short body", Header(100), 50, 255, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = RawUpload(*net.clients[0], net.server->ID(), c.header, c.body);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->answer, c.answer);
  }
}

// The header promises 1000 bytes and none follow. A server that read the body first would meet its
// end and close without a status, which RawUpload shows as 255, instead of answering 2 with the
// authoriser's text.
TEST(UploadServerTest, AuthoriserRefusesBeforeTheBody) {
  Net net(1);
  std::atomic<int> handled{0};
  auto server = ShardUploadServer::New(
      net.server, [&](const UploadContext&, std::string_view, core::ByteView, int64_t, bool) {
        ++handled;
        return core::Result<core::Bytes>(core::Bytes{});
      });
  ASSERT_TRUE(server.has_value());
  (*server)->SetAuthorizer([](libp2p::Deadline, std::string_view meta, int64_t, int64_t, bool) {
    if (meta.find("denied") != std::string_view::npos) return core::Status(core::Fail("agent key revoked"));
    return core::Status();
  });
  // No body byte is sent: the answer must come from the header alone.
  auto got = RawUpload(*net.clients[0], net.server->ID(), Header(1000, "{\"who\":\"denied\"}"), 0);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->status, 2);
  EXPECT_EQ(got->answer, "{\"error\":\"agent key revoked\"}");
  EXPECT_EQ(handled.load(), 0);
}

// No limits are passed, so this checks the default byte budget: 40 MiB held plus 30 is refused,
// while 40 plus 24 fills 64 exactly. Three clients are used so that the limit per peer plays no
// part.
TEST(UploadServerTest, ByteBudgetOverStreams) {
  Net net(3);
  Gate gate;
  auto server = ShardUploadServer::New(
      net.server, HeldAtGate(gate));
  ASSERT_TRUE(server.has_value());
  std::thread first([&] {
    auto got = RawUpload(*net.clients[0], net.server->ID(), Header(40 << 20), 40 << 20);
    EXPECT_TRUE(got && got->status == 0);
  });
  // Once the handler is entered, the 40 MiB are counted against the budget and stay so until the
  // gate opens.
  ASSERT_TRUE(gate.AwaitWaiting(1));
  // Sends only the header, so the busy answer has to follow from the declared size.
  auto busy = RawUpload(*net.clients[1], net.server->ID(), Header(30 << 20), 0);
  ASSERT_TRUE(busy.has_value()) << busy.error().Text();
  EXPECT_EQ(busy->status, 3);
  EXPECT_EQ(busy->answer, "{\"error\":\"miner upload slots are busy; retry shortly\"}");
  std::thread third([&] {
    auto got = RawUpload(*net.clients[2], net.server->ID(), Header(24 << 20), 24 << 20);
    EXPECT_TRUE(got && got->status == 0);
  });
  // Two arrivals mean that the 24 MiB upload was admitted while the first was still held, and that
  // the refused one never reached the handler.
  ASSERT_TRUE(gate.AwaitWaiting(2));
  gate.Open();
  first.join();
  third.join();
}

// Uploads held in the handler fill a peer's two streams, then the IP's four (every client
// here dials from 127.0.0.1): further uploads are answered busy before their bodies.
TEST(UploadServerTest, PerPeerAndPerIpLimits) {
  Net net(3);
  Gate gate;
  UploadServerLimits limits;
  limits.max_per_peer = 2;
  limits.max_per_ip = 4;
  auto server = ShardUploadServer::New(
      net.server,
      HeldAtGate(gate),
      limits);
  ASSERT_TRUE(server.has_value());
  std::vector<std::thread> held;
  std::atomic<int> accepted{0};
  // Starts one upload that stays in the handler until the gate opens. The client index is copied
  // because the thread outlives this call.
  auto hold = [&](int client) {
    held.emplace_back([&, client] {
      auto got = RawUpload(*net.clients[client], net.server->ID(), Header(1000), 1000);
      if (got && got->status == 0) ++accepted;
    });
  };
  struct Case {
    const char* name;
    int hold_first;  // clients whose two uploads are held before this one
    int client;
  };
  // In round one client 0 holds two uploads and only two of the IP's four are used, so its third
  // is refused for the peer. In round two client 1 brings the IP to four, and client 2, which
  // holds nothing, is refused for the IP.
  const Case table[] = {{"a peer's third upload", 0, 0}, {"a fifth upload of one IP", 1, 2}};
  // The gate's count runs on over the rounds, so the wait is for 2 and then for 4.
  int waiting = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    hold(c.hold_first);
    hold(c.hold_first);
    waiting += 2;
    ASSERT_TRUE(gate.AwaitWaiting(waiting));
    auto got = RawUpload(*net.clients[c.client], net.server->ID(), Header(1000), 1000);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->status, kStatusBusyUpload);
    EXPECT_EQ(got->answer, "{\"error\":\"miner upload slots are busy; retry shortly\"}");
  }
  gate.Open();
  for (auto& t : held) t.join();
  // The four held uploads all finish: the refusals in between took nothing from them.
  EXPECT_EQ(accepted.load(), 4);
  EXPECT_EQ((*server)->admission().InFlight(), 0);
}

// The authoriser records the envelope's nonce: an upload refused as busy never reaches it, so
// the same authorisation can be sent again, and one it refuses holds no slot.
TEST(UploadServerTest, ABusyRefusalComesBeforeTheAuthoriser) {
  Net net(1);
  Gate gate;
  auto server = ShardUploadServer::New(
      net.server, HeldAtGate(gate));
  ASSERT_TRUE(server.has_value());
  // Atomic because the authoriser runs on the server's threads while the test reads the count.
  std::atomic<int> authorised{0};
  (*server)->SetAuthorizer([&](libp2p::Deadline, std::string_view meta, int64_t, int64_t, bool) {
    ++authorised;
    if (meta.find("denied") != std::string_view::npos) return core::Status(core::Fail("nonce used"));
    return core::Status();
  });
  std::vector<std::thread> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back([&] {
      auto got = RawUpload(*net.clients[0], net.server->ID(), Header(1000), 1000);
      EXPECT_TRUE(got && got->status == 0);
    });
  }
  ASSERT_TRUE(gate.AwaitWaiting(2));
  auto busy = RawUpload(*net.clients[0], net.server->ID(), Header(1000), 1000);
  ASSERT_TRUE(busy.has_value()) << busy.error().Text();
  EXPECT_EQ(busy->status, kStatusBusyUpload);
  // One call for each of the two held uploads and none for the busy one. A third call would mean
  // that its nonce was used up by an upload that never ran.
  EXPECT_EQ(authorised.load(), 2);
  gate.Open();
  for (auto& t : held) t.join();
  auto denied = RawUpload(*net.clients[0], net.server->ID(), Header(1000, "{\"who\":\"denied\"}"), 1000);
  ASSERT_TRUE(denied.has_value()) << denied.error().Text();
  EXPECT_EQ(denied->status, kStatusBadRequestUpload);
  // Checked right after the refusal arrives: the slot taken before the authoriser ran has to be
  // given back on its error path as well.
  EXPECT_EQ((*server)->admission().InFlight(), 0);
}

// A header that does not come, or a body that stops, ends the stream without a status once
// its idle time passes.
TEST(UploadServerTest, HeaderAndBodyTimeOuts) {
  Net net(1);
  std::atomic<int> handled{0};
  UploadServerLimits limits;
  // Short enough to keep the test quick, and far below the client's 60-second deadline, so it is
  // clear which side gave up.
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.body_idle = std::chrono::milliseconds(300);
  auto server = ShardUploadServer::New(
      net.server,
      [&](const UploadContext&, std::string_view, core::ByteView, int64_t, bool) {
        ++handled;
        return core::Result<core::Bytes>(core::ToBytes("{}"));
      },
      limits);
  ASSERT_TRUE(server.has_value());
  // The header declares 1000 bytes and 500 follow, so the server is left waiting in the middle of
  // the body.
  core::Bytes half_body = Framed(Header(1000));
  half_body.resize(half_body.size() + 500, 0x42);
  struct Case {
    const char* name;
    core::Bytes send;  // then nothing more, the writing side left open
  };
  // In the second row the prefix 0x20 announces a header of 32 bytes, of which only the opening
  // brace is sent.
  const Case table[] = {{"no header", {}}, {"half a header", core::Bytes{0x20, '{'}},
                        {"half a body", half_body}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Exchange would close the writing side, and the server would see an end of data at once.
    // Opening the stream by hand leaves that side open, so only the idle time can end it.
    auto s = net.clients[0]->NewStream(net.server->ID(), {std::string(kUploadProtocol)},
                                       After(std::chrono::seconds(10)));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    (*s)->SetDeadline(After(std::chrono::seconds(60)));
    if (!c.send.empty()) {
      ASSERT_TRUE((*s)->Write(c.send).has_value());
    }
    uint8_t buf[16];
    auto n = (*s)->Read(buf);
    // The server's end: no status byte, whether as an end of stream or a reset.
    EXPECT_TRUE(!n || *n == 0) << "read " << *n << " bytes";
    if (!n) {
      // A reset by the server is accepted, but the client's own deadline is not: reaching it would
      // mean that the server never let go of the stream.
      EXPECT_FALSE(n.error().Is(libp2p::kDeadlineExceeded)) << n.error().Text();
    }
    (*s)->Reset();
  }
  EXPECT_EQ(handled.load(), 0);
}

// A miner's refusal reaches the uploader's error on one line and bounded, whatever its words;
// words that are not UTF-8 still make an answer.
TEST(UploadClientTest, AMinersRefusalReachesTheErrorOnOneLineAndBounded) {
  Net net(1);
  auto hostile = core::testing::HostileTexts();
  // An answer is read up to kMaxUploadAnswer: the longest text that still fits is long enough.
  for (auto& h : hostile) {
    // Half the limit leaves room for what the answer adds around the text, its JSON wrapping and
    // escapes.
    if (h.text.size() > kMaxUploadAnswer / 2) h.text.resize(kMaxUploadAnswer / 2);
  }
  auto server = ShardUploadServer::New(
      net.server, [&](const UploadContext&, std::string_view meta, core::ByteView, int64_t,
                      bool) -> core::Result<core::Bytes> {
        auto doc = nlohmann::json::parse(meta);
        // The document carries the row number, so one server can answer with each text in turn.
        return core::Fail(hostile[doc["case"].get<size_t>()].text);
      });
  ASSERT_TRUE(server.has_value());
  for (size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    auto got = UploadShardChunk(After(std::chrono::seconds(30)), net.clients[0].get(),
                                net.server->ID().ToString(), net.server->Addrs(),
                                "{\"case\":" + std::to_string(i) + "}", Shard(10), 0, true);
    ASSERT_FALSE(got.has_value());
    // Bytes that are not UTF-8 cannot stand in a JSON string. Each is expected as U+FFFD, which is
    // EF BF BD in UTF-8.
    const std::string shown = hostile[i].in_json ? hostile[i].shown
                                                 : "bad\xef\xbf\xbd\xef\xbf\xbd bytes\xef\xbf\xbd";
    EXPECT_EQ(got.error().Text(), "miner rejected upload: " + shown);
  }
}

TEST(UploadClientTest, UploadsAndRejections) {
  Net net(1);
  auto server = ShardUploadServer::New(
      net.server, [&](const UploadContext&, std::string_view meta, core::ByteView body, int64_t offset,
                      bool final) -> core::Result<core::Bytes> {
        if (meta.find("bad") != std::string_view::npos) return core::Fail("intent not found");
        // Adds the offset to the chunk size, so the answer shows that both arrived: 4096 + 70000 =
        // 74096.
        return core::ToBytes("{\"received\":" + std::to_string(offset + body.size()) +
                             (final ? ",\"final\":true}" : "}"));
      });
  ASSERT_TRUE(server.has_value());
  libp2p::Host& client = *net.clients[0];
  const std::string provider = net.server->ID().ToString();
  auto ok = UploadShardChunk(After(std::chrono::seconds(30)), &client, provider, net.server->Addrs(),
                             "{\"intent_id\":\"i\"}", Shard(70000), 4096, false);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(core::AsText(*ok), "{\"received\":74096}");
  // No addresses are passed here; the client already has the server's from Net.
  auto rejected = UploadShardChunk(std::nullopt, &client, provider, {}, "{\"bad\":1}", Shard(10), 0, true);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().Text(), "miner rejected upload: intent not found");
  struct Case {
    const char* name;
    libp2p::Host* host;
    std::string provider, doc;
    size_t size;
    std::string text;
  };
  // Each row spoils one argument and keeps the others usable, so the text names the check that
  // failed. These errors come from the client itself and lack the "miner rejected upload" prefix.
  const Case table[] = {
      {"no host", nullptr, provider, "{}", 1, "p2pnet: host is required"},
      {"no provider", &client, "", "{}", 1, "p2pnet: provider is required"},
      {"no document", &client, provider, "", 1, "p2pnet: upload document is required"},
      {"empty body", &client, provider, "{}", 0, "p2pnet: shard size 0 out of range"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = UploadShardChunk(std::nullopt, c.host, c.provider, {}, c.doc, Shard(c.size), 0, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::p2pnet
