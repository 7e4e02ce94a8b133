// A segment's six shards sent to the miner the fake gateway's plan assigns, through the
// upload sidecar over libp2p or through the upload client's gateway fallback, and the checks
// that every receipt is that miner's and the miner holds exactly the shard's bytes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/sidecar/receipt_check.h"
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"
#include "erasure/segment.h"
#include "legacysign/receipt.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/http/curl_client.h"
#include "platform/http/server.h"
#include "platform/libp2p/host/host.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/tests/upload_segment.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "uploadclient/client.h"

namespace zelk::fakenet::testing {

// The receipt is the miner's, for shard i, and the miner holds exactly its bytes.
inline void ExpectMinersReceipt(const AssignedMiner& miner, const UploadSegment& seg, size_t i,
                                core::ByteView receipt) {
  auto r = miner::sidecar::ReadReceipt(receipt);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->intent_id, seg.intent);
  EXPECT_EQ(r->shard_index, static_cast<int64_t>(i));
  auto sig = core::HexDecode(r->signature.substr(2)).value();
  auto signer = legacysign::RecoverSigner(
      legacysign::DomainHash(legacysign::PayloadHash(legacysign::ReceiptPayload(*r))), sig);
  ASSERT_TRUE(signer);
  EXPECT_EQ(eth::AddressOf(*signer), miner.address);
  EXPECT_TRUE(miner.stored(seg.intent, r->shard_hash) == seg.shards[i]);
}

// The upload sidecar over a fresh transport-only upload client, serving on loopback with the
// token "tok" until destruction.
class SidecarRun {
 public:
  explicit SidecarRun(const std::string& gateway) {
    uploadclient::Config cfg;
    cfg.Gateway = gateway;
    cfg.TransportOnly = true;
    cfg.NoGatewayFallback = true;
    cfg.ListenAddr = "/ip4/127.0.0.1/tcp/0";
    client_ = std::move(uploadclient::Client::New(std::move(cfg)).value());
    handler_ = std::make_unique<miner::sidecar::SidecarHandler>(*client_, "tok");
    server_ = std::make_unique<http::Server>(
        [this](http::ResponseWriter& w, http::ServerRequest& r) { handler_->ServeHTTP(w, r); });
    EXPECT_TRUE(server_->Listen("127.0.0.1:0"));
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~SidecarRun() {
    (void)server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    serve_.join();
    client_->Close();
  }

  // POST /v1/upload of shard i with the envelope.
  core::Result<http::Response> Post(const UploadSegment& seg, size_t i,
                                    const uploadauth::Envelope& env) {
    nlohmann::ordered_json body = {
        {"intent_id", seg.intent},
        {"segment_id", 0},
        {"shard_index", i},
        {"shard_hash", seg.Commitment(i)},
        {"data_base64", core::Base64Encode(seg.shards[i])},
        {"auth",
         {{"signature", env.signature}, {"nonce", std::to_string(env.nonce)},
          {"expiry", env.expiry}}}};
    http::Request req{"POST", "http://" + server_->Address() + "/v1/upload"};
    req.header.Set("Authorization", "Bearer tok");
    req.body = body.dump();
    return http_.Do(req, {});
  }

 private:
  std::unique_ptr<uploadclient::Client> client_;
  std::unique_ptr<miner::sidecar::SidecarHandler> handler_;
  std::unique_ptr<http::Server> server_;
  std::thread serve_;
  http::CurlClient http_;
};

// Posts all six shards to a fresh sidecar, signed by the owner with nonces from
// `first_nonce`; every answer must name `path`. One plan fetch serves all six uploads, and
// nothing goes to the gateway's upload route.
inline void UploadAllThroughTheSidecar(FakeNet& net, const std::string& gateway,
                                       const UploadSegment& seg, const eth::PrivateKey& owner,
                                       const AssignedMiner& miner, const std::string& path,
                                       uint64_t first_nonce) {
  const auto plan_fetches = [&] {
    size_t n = 0;
    for (const auto& r : net.Requests(Service::kGateway)) {
      n += r.target == "/upload/plan?intent=" + seg.intent ? 1 : 0;
    }
    return n;
  };
  const size_t fetched_before = plan_fetches();
  SidecarRun sidecar(gateway);
  for (size_t i = 0; i < seg.shards.size(); ++i) {
    SCOPED_TRACE(i);
    auto resp = sidecar.Post(seg, i, SignShard(seg, i, owner, miner, first_nonce + i));
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_EQ(resp->status, 200) << resp->body;
    auto doc = core::ReadJson(resp->body).value();
    EXPECT_EQ(doc["path"], path);
    const std::string receipt = doc["receipt"].dump();
    ExpectMinersReceipt(miner, seg, i, core::AsBytes(receipt));
  }
  EXPECT_EQ(plan_fetches() - fetched_before, 1u);
  for (const auto& r : net.Requests(Service::kGateway)) EXPECT_NE(r.target, "/upload");
}

// An upload client that signs with `key` and listens on loopback.
inline core::Result<std::unique_ptr<uploadclient::Client>> SigningClient(
    const std::string& gateway, const eth::PrivateKey& key) {
  uploadclient::Config cfg;
  cfg.Gateway = gateway;
  cfg.ChainID = kUploadChain;
  cfg.Key = key;
  cfg.ListenAddr = "/ip4/127.0.0.1/tcp/0";
  return uploadclient::Client::New(std::move(cfg));
}

// The upload client, holding the owner's key, uploads all six shards while the plan offers no
// p2p route, so each goes through the gateway's upload relay; every receipt passes the
// sidecar's receipt check.
inline void UploadAllThroughTheGateway(const std::string& gateway, const UploadSegment& seg,
                                       const eth::PrivateKey& owner, const AssignedMiner& miner) {
  auto client = SigningClient(gateway, owner);
  ASSERT_TRUE(client) << client.error().Text();
  auto plan = (*client)->FetchPlan({}, seg.intent);
  ASSERT_TRUE(plan) << plan.error().Text();
  for (size_t i = 0; i < seg.shards.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = (*client)->UploadShard({}, *plan, plan->Shards[i], seg.shards[i]);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Path, "gateway");
    ExpectMinersReceipt(miner, seg, i, got->Receipt);
    EXPECT_TRUE(miner::sidecar::ValidateSidecarReceipt(got->Receipt, *plan, plan->Shards[i]));
  }
  (*client)->Close();
}

// The fake gateway's upload relay: it takes the client's document with the bytes, checks that
// the nonce header and the document agree, and sends the document without the bytes and the
// bytes to the miner over the shard upload protocol from a host of its own.
class GatewayUploadRelay {
 public:
  GatewayUploadRelay(FakeNet& net, std::string peer, std::vector<std::string> addrs)
      : peer_(std::move(peer)), addrs_(std::move(addrs)) {
    libp2p::HostConfig c;
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    host_ = libp2p::Host::New(std::move(c)).value();
    net.SetUploadRelay([this](const FakeRequest& r) { return Relay(r); });
  }
  ~GatewayUploadRelay() { host_->Close(); }
  int Relayed() const { return relayed_.load(); }

 private:
  FakeReply Relay(const FakeRequest& r) {
    auto doc = core::ReadJson(r.body).value();
    auto data = core::Base64DecodeStrict(doc["data_base64"].get<std::string>()).value();
    doc.erase("data_base64");
    if (doc["auth"]["nonce"].get<uint64_t>() !=
        std::stoull(r.header.Get("X-Ostrel-Upload-Nonce"))) {
      return {400, "application/json", "{\"error\":\"headers and document differ\"}"};
    }
    auto receipt = p2pnet::UploadShardChunk(libp2p::After(std::chrono::seconds(30)), host_.get(),
                                            peer_, addrs_, core::GoJsonOrdered(doc), data, 0, true);
    if (!receipt) {
      return {502, "application/json",
              nlohmann::json{{"error", receipt.error().Text()}}.dump()};
    }
    ++relayed_;
    return {200, "application/json", std::string(core::AsText(*receipt))};
  }

  std::string peer_;
  std::vector<std::string> addrs_;
  std::shared_ptr<libp2p::Host> host_;
  std::atomic<int> relayed_{0};
};

}  // namespace zelk::fakenet::testing
