// The shard fetch and upload protocols between two NewHost hosts that reach each other over
// QUIC only.
#include <gtest/gtest.h>

#include "p2pnet/listen_addr.h"
#include "p2pnet/new_host.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "p2pnet/tests/shard_exchange.h"
#include "platform/core/bytes.h"

namespace zelk::p2pnet {
namespace {

using libp2p::After;
using testing::Exchange;
using testing::Framed;
using testing::Shard;

// Listens on TCP as well as QUIC, so the tests must hand over only the addresses from QuicAddrs to
// keep a dial off TCP.
P2PHost QuicHost() {
  const std::string tcp = "/ip4/127.0.0.1/tcp/0";
  NewHostOptions options;
  options.listen_addrs = {tcp, QUICListenAddr(tcp).value()};
  options.allow_quic = true;
  return NewHost(options).value();
}

std::vector<std::string> QuicAddrs(const libp2p::Host& host) {
  std::vector<std::string> out;
  for (const auto& a : host.Addrs()) {
    if (a.ends_with("/quic-v1")) out.push_back(a);
  }
  return out;
}

// Closes both hosts when a test ends, also when an ASSERT returns early. A server declared after
// this struct is destroyed before these closes run.
struct QuicHosts {
  P2PHost miner = QuicHost(), client = QuicHost();
  ~QuicHosts() {
    client.Close();
    miner.Close();
  }
};

TEST(QuicShardsTest, AShardIsFetchedOverQuic) {
  QuicHosts h;
  const core::Bytes shard = Shard(3 << 20);
  // The handler answers every request with the same shard, held by reference, so the shard is
  // declared before the server and outlives it.
  auto server = ShardServer::New(
      h.miner.host,
      [&](libp2p::Deadline, const ShardRequest&) -> core::Result<core::Bytes> { return shard; });
  ASSERT_TRUE(server.has_value());
  const auto addrs = QuicAddrs(*h.miner.host);
  ASSERT_FALSE(addrs.empty());
  // Exchange is given only the peer id, so the addresses must be in the peerstore before the call.
  h.client.host->peerstore().AddAddrs(h.miner.host->ID(), addrs);
  std::string remote;
  auto got = Exchange(*h.client.host, h.miner.host->ID(), kShardProtocol,
                      Framed("{\"hash\":\"" + ShardCommitment(shard) + "\"}"), &remote);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(remote.ends_with("/quic-v1")) << remote;
  // The reply is one status byte and then the shard: 3 << 20 is 3145728 bytes, so 3145729 are
  // expected. Checking the size first keeps std::equal within the reply.
  ASSERT_EQ(got->size(), shard.size() + 1);
  EXPECT_EQ((*got)[0], kStatusOK);
  EXPECT_TRUE(std::equal(shard.begin(), shard.end(), got->begin() + 1));
}

TEST(QuicShardsTest, AShardIsUploadedOverQuic) {
  QuicHosts h;
  // Filled in by the upload handler and compared after the answer has come back. Both variables
  // are declared before the server that refers to them.
  core::Bytes received;
  std::string uploader;
  auto server = ShardUploadServer::New(
      h.miner.host, [&](const UploadContext& ctx, std::string_view, core::ByteView body,
                        int64_t offset, bool final) -> core::Result<core::Bytes> {
        received.assign(body.begin(), body.end());
        uploader = ctx.peer;
        // For this single chunk the offset is 0 and the body 1 << 20 bytes, so the answer reads
        // 1048576 with the final flag set.
        return core::ToBytes("{\"received\":" + std::to_string(offset + body.size()) +
                             (final ? ",\"final\":true}" : "}"));
      });
  ASSERT_TRUE(server.has_value());
  const core::Bytes shard = Shard(1 << 20);
  // The client knows nothing of the miner but the QUIC addresses it is given.
  ASSERT_TRUE(h.client.host->peerstore().Addrs(h.miner.host->ID()).empty());
  auto answer = UploadShardChunk(After(std::chrono::seconds(30)), h.client.host.get(),
                                 h.miner.host->ID().ToString(), QuicAddrs(*h.miner.host),
                                 "{\"intent_id\":\"i\"}", shard, 0, true);
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(core::AsText(*answer), "{\"received\":1048576,\"final\":true}");
  EXPECT_EQ(received, shard);
  EXPECT_EQ(uploader, h.client.host->ID().ToString());
  EXPECT_EQ(h.miner.host->ConnectedPeers(), std::vector<libp2p::PeerId>{h.client.host->ID()});
  // Exactly one connection: the upload neither dialled twice nor left a second one beside it.
  EXPECT_EQ(h.client.host->NumConnections(), 1u);
}

}  // namespace
}  // namespace zelk::p2pnet
