// Our host behind a stock js-libp2p circuit relay v2 relay: ReserveCircuit gives the circuit
// address, and a js client dials our host through it and uploads a 16 MiB shard over the
// upload protocol.
#include <gtest/gtest.h>

#include "p2pnet/new_host.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/libp2p/interop/tests/js_peer.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

using libp2p::testing::JsPeer;

// The bytes peer.mjs sends for (size, seed).
core::Bytes Pattern(size_t size, int seed) {
  core::Bytes b(size);
  // The sum is cut to its low byte: with seed 5 the bytes begin 5, 36, 67, reach 253 at index 8
  // and wrap to 28 at index 9. The formula has to stay equal to the one in peer.mjs, or the hashes
  // below differ.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) & 0xff);
  return b;
}

TEST(JsRelayInteropTest, JsClientUploadsAShardThroughAStockRelay) {
  auto relay = JsPeer::Start({"--relay-server"});
  ASSERT_TRUE(relay.has_value()) << "the js-libp2p relay did not start (node and npm needed)";
  auto client = JsPeer::Start();
  ASSERT_TRUE(client.has_value()) << "the js-libp2p client did not start";
  auto made = NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"},
                       .enable_relay = true});
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  auto host = made->host;
  // Guards peer_seen, which the upload handler writes and the test body reads, possibly on
  // different threads.
  std::mutex mu;
  std::string peer_seen;
  // The handler answers with the size and SHA-256 of what it received, so the client's reply
  // proves that the whole shard arrived unchanged without sending it back.
  auto upload = ShardUploadServer::New(host, [&](const UploadContext& ctx, std::string_view,
                                                 core::ByteView body, int64_t, bool) {
                  {
                    // The lock covers just the assignment; hashing 16 MiB happens outside it.
                    std::lock_guard lock(mu);
                    peer_seen = ctx.peer;
                  }
                  return core::Result<core::Bytes>(core::ToBytes(
                      "{\"received\":" + std::to_string(body.size()) + ",\"sha256\":\"" +
                      core::HexEncode(core::Sha256(body)) + "\"}"));
                }).value();

  const std::string relay_addr = relay->addrs().front();
  // The relay's address ends in its own /p2p/<id>. ReserveCircuit takes the id as a separate
  // argument, so the suffix is cut off here.
  const std::string relay_transport = relay_addr.substr(0, relay_addr.find("/p2p/"));
  auto circuit = ReserveCircuit(libp2p::After(std::chrono::seconds(30)), host.get(), relay->id(),
                                {relay_transport});
  ASSERT_TRUE(circuit.has_value()) << circuit.error().Text();
  // The circuit address names two peers: the relay before /p2p-circuit and our host after it.
  EXPECT_EQ(*circuit, relay_transport + "/p2p/" + relay->id() + "/p2p-circuit/p2p/" +
                          host->ID().ToString());

  constexpr size_t kSize = 16 << 20;
  // The size in the header is the 16777216 bytes that the client is told to send below; both come
  // from kSize.
  const std::string header =
      "{\"meta\":{\"intent_id\":\"i\"},\"size\":" + std::to_string(kSize) + "}";
  auto got = client->Call({{"cmd", "send_pattern"},
                           {"addr", *circuit},
                           {"protocol", std::string(kUploadProtocol)},
                           {"header", header},
                           {"size", kSize},
                           {"seed", 5}},
                          std::chrono::seconds(120));
  ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
  const std::string answer = "{\"received\":" + std::to_string(kSize) + ",\"sha256\":\"" +
                             core::HexEncode(core::Sha256(Pattern(kSize, 5))) + "\"}";
  // A 00 status byte comes first, outside the length-prefixed answer. The expected hash uses seed
  // 5, the same as in the call.
  EXPECT_EQ(got["recv"].get<std::string>(),
            "00" + core::HexEncode(libp2p::LengthPrefixed(core::AsBytes(answer))));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(peer_seen, client->id());
  }
  auto client_id = libp2p::PeerId::Parse(client->id()).value();
  auto addrs = host->ConnAddrs(client_id);
  ASSERT_FALSE(addrs.empty());
  EXPECT_NE(addrs.front().find("/p2p/" + relay->id() + "/p2p-circuit"), std::string::npos)
      << addrs.front();
  // The peer has a connection, as the address just checked shows, yet IsConnected is false: a
  // connection that runs through a relay does not count there.
  EXPECT_FALSE(host->IsConnected(client_id));
  upload->Close();
  host->Close();
}

}  // namespace
}  // namespace zelk::p2pnet
