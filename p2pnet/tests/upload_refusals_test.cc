// A refusal of the upload protocol before the body (the authoriser's, the admission's busy
// answer) reaches a client that is still sending a real-sized body at once, with its text, over
// TCP, QUIC and a relayed circuit; the connection then carries the next upload.
#include <gtest/gtest.h>

#include <atomic>

#include "p2pnet/listen_addr.h"
#include "p2pnet/new_host.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/tests/shard_exchange.h"
#include "platform/libp2p/relay/tests/test_relay.h"

namespace zelk::p2pnet {
namespace {

using libp2p::After;
using testing::Shard;

constexpr int64_t kBody = int64_t{8} << 20;

enum class Path { kTcp, kQuic, kRelay };

P2PHost Host(Path path) {
  const std::string tcp = "/ip4/127.0.0.1/tcp/0";
  NewHostOptions options;
  options.listen_addrs = {tcp};
  if (path == Path::kQuic) options.listen_addrs.push_back(QUICListenAddr(tcp).value());
  options.allow_quic = path == Path::kQuic;
  options.enable_relay = path == Path::kRelay;
  return NewHost(options).value();
}

std::vector<std::string> AddrsEnding(const libp2p::Host& host, std::string_view suffix) {
  std::vector<std::string> out;
  for (const auto& a : host.Addrs()) {
    if (a.ends_with(suffix)) out.push_back(a);
  }
  return out;
}

// A miner host whose upload server refuses documents that say "refuse", and whose admission
// cannot hold a body of more than 8 MiB; a client host that reaches it over one path.
struct Pair {
  explicit Pair(Path path) : miner(Host(path)), client(Host(path)) {
    UploadServerLimits limits;
    limits.max_bytes = kBody;
    server = ShardUploadServer::New(
                 miner.host,
                 [this](const UploadContext&, std::string_view, core::ByteView body, int64_t,
                        bool) -> core::Result<core::Bytes> {
                   ++handled;
                   return core::ToBytes("{\"received\":" + std::to_string(body.size()) + "}");
                 },
                 limits)
                 .value();
    server->SetAuthorizer([](libp2p::Deadline, std::string_view meta, int64_t, int64_t,
                             bool) -> core::Status {
      if (meta.find("refuse") != std::string_view::npos) {
        return core::Fail("upload auth: upload authorization is missing");
      }
      return {};
    });
    switch (path) {
      case Path::kTcp:
        addrs = AddrsEnding(*miner.host, "");
        break;
      case Path::kQuic:
        addrs = AddrsEnding(*miner.host, "/quic-v1");
        break;
      case Path::kRelay: {
        relay = libp2p::relay::testing::TestRelay::Start();
        auto circuit = ReserveCircuit(After(std::chrono::seconds(30)), miner.host.get(),
                                      relay->host().ID().ToString(), {relay->Addr()});
        EXPECT_TRUE(circuit.has_value()) << circuit.error().Text();
        if (circuit) addrs = {*circuit};
        break;
      }
    }
  }
  ~Pair() {
    server->Close();
    client.Close();
    miner.Close();
  }
  core::Result<core::Bytes> Upload(const std::string& doc, int64_t size) {
    return UploadShardChunk(After(std::chrono::seconds(90)), client.host.get(),
                            miner.host->ID().ToString(), addrs, doc,
                            Shard(static_cast<size_t>(size)), 0, true);
  }

  P2PHost miner, client;
  std::unique_ptr<ShardUploadServer> server;
  std::atomic<int> handled{0};
  std::vector<std::string> addrs;
  std::shared_ptr<libp2p::relay::testing::TestRelay> relay;
};

TEST(UploadRefusalsTest, ARefusalReachesASendingClientAtOnceOnEveryPath) {
  const struct {
    const char* name;
    Path path;
  } paths[] = {{"tcp", Path::kTcp}, {"quic", Path::kQuic}, {"relay", Path::kRelay}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    Pair pair(p.path);
    ASSERT_FALSE(pair.addrs.empty());
    struct Case {
      const char* name;
      std::string doc;
      int64_t size;
      std::string error;
    };
    const Case cases[] = {
        {"refused by the authoriser", "{\"refuse\":1}", kBody,
         "miner rejected upload: upload auth: upload authorization is missing"},
        {"busy", "{\"intent_id\":\"i\"}", kBody + 1,
         "miner rejected upload: miner upload slots are busy; retry shortly"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Without the reply read while sending, the client would wait on flow control until its
      // deadline and report the send's failure instead of the refusal.
      auto got = pair.Upload(c.doc, c.size);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    }
    EXPECT_EQ(pair.handled.load(), 0);
    auto ok = pair.Upload("{\"intent_id\":\"i\"}", kBody);
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
    EXPECT_EQ(core::AsText(*ok), "{\"received\":8388608}");
    EXPECT_EQ(pair.handled.load(), 1);
  }
}

}  // namespace
}  // namespace zelk::p2pnet
