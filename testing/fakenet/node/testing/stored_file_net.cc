/*
 * Brings up a chain node, the fake services and a loopback miner server, then stores files on the
 * chain by signed transactions. Start has to succeed before Store, which needs the node and the
 * miners that Start registers. Both send their transactions through Included, which makes a block
 * at once, so a query made straight after sees the effect. Store fills shards_ and the miner
 * server's handler reads it on another thread, so that map, the dropped hashes and the request
 * count are guarded by mu_.
 */
#include "testing/fakenet/node/testing/stored_file_net.h"

#include <chrono>

#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "platform/http/curl_client.h"
#include "platform/http/response_writer.h"
#include "platform/http/server_request.h"
#include "platform/proto/message.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/stored_file.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::fakenet::nodetest {
namespace {

std::string Hex(const storage::Hash& h) { return core::HexEncode(core::ByteView(h.data(), h.size())); }

}  // namespace

StoredFileNet::StoredFileNet() = default;

// The services stop first because the gateway may still be fetching shards from the miner server.
// The miner thread is joined here, in the body, since its handler uses mu_ and shards_, which are
// declared after the thread and so destroyed before it. Either pointer may be null, and the thread
// not joinable, when Start failed part way.
StoredFileNet::~StoredFileNet() {
  if (servers_) servers_->Stop();
  if (miners_) {
    (void)miners_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (miners_thread_.joinable()) miners_thread_.join();
  }
}

core::Status StoredFileNet::Start() {
  NodeGenesis genesis;
  genesis.genesis_time_unix = 1'700'000'000;
  FundDealAccounts(genesis);
  NodeOptions options;
  auto now = std::make_shared<int64_t>(1'700'000'000);
  // Each reading moves the clock on five seconds, the first giving 1'700'000'005, so time passes
  // without waiting. The shared pointer keeps one counter for all copies of the lambda.
  options.clock = [now] { return *now += 5; };
  ASSIGN_OR_RETURN(auto started, ChainNode::Start(genesis, options));
  node_ = std::shared_ptr<ChainNode>(std::move(started));
  NodeServices services;
  http::ClientOptions shard_options;
  shard_options.timeout = std::chrono::seconds(30);
  services.shards = MinerShardFetch(std::make_shared<http::CurlClient>(shard_options));
  net_.SetBackend(std::make_shared<NodeBackend>(node_, services));
  servers_ = std::make_unique<FakeServers>(net_);
  RETURN_IF_ERROR(servers_->Start());

  // GET /m<i>/shards/<hash>.bin?intent=...
  miners_ = std::make_unique<http::Server>([this](http::ResponseWriter& w, http::ServerRequest& r) {
    const std::string_view path = r.Path();
    core::MutexLock lock(mu_);
    // Counted before the path is judged, so requests answered with not found count too.
    ++requests_;
    const size_t shards_at = path.find("/shards/");
    if (!path.starts_with("/m") || shards_at == std::string_view::npos || !path.ends_with(".bin")) {
      http::NotFound(w);
      return;
    }
    const int miner = std::atoi(std::string(path.substr(2, shards_at - 2)).c_str());
    // With "/m3/shards/ab.bin" shards_at is 3, so the miner is the one character from 2 and the
    // hash starts at 3 + 8 = 11 with length 17 - 3 - 8 - 4 = 2. The check above keeps these
    // subtractions from wrapping: "/shards/" cannot start before 2 in a path that begins "/m", nor
    // overlap ".bin".
    const std::string hash(path.substr(shards_at + 8, path.size() - shards_at - 8 - 4));
    auto held = shards_.find(miner);
    if (dropped_.contains(hash) || held == shards_.end() || !held->second.contains(hash)) {
      http::NotFound(w);
      return;
    }
    w.header().Set("Content-Type", "application/octet-stream");
    (void)w.Write(held->second.at(hash));
  });
  // Port 0 lets the system pick a free port. Listening comes before Port is read, because the
  // endpoints registered below contain the port.
  RETURN_IF_ERROR(miners_->Listen("127.0.0.1:0"));
  miners_thread_ = std::thread([this] { (void)miners_->Serve(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(miners_->Port());
  for (int i = 0; i < kDealMiners; ++i) {
    RETURN_IF_ERROR(Included(DealMiner(i), RegisterMiner(DealMiner(i), base + "/m" + std::to_string(i))));
  }
  return {};
}

core::Status StoredFileNet::Included(const Signer& signer, zelk::wkt::Any message) {
  TxOptions options;
  // The sequence is read from the account each time, which works because the signer's previous
  // transaction already has its block. A signer without an account starts at 0.
  options.sequence = node_->Account(signer.address) ? node_->Account(signer.address)->sequence : 0;
  options.gas_limit = 10'000'000;
  options.chain_id = node_->ChainId();
  const SubmitAnswer sent = node_->Submit(SignedTx(*node_, signer, {std::move(message)}, options));
  if (sent.code != 0) return core::Fail("refused: " + sent.log);
  RETURN_IF_ERROR(node_->MakeBlock());
  auto included = node_->FindTx(sent.hash);
  if (!included) return core::Fail("no block took " + sent.hash);
  // Being in a block is not success: a transaction can be included with a failed result, so this
  // is checked apart from the refusal at submission.
  if (!included->result.Ok()) return core::Fail("failed: " + included->result.log);
  return {};
}

core::Result<StoredFileNet::Stored> StoredFileNet::Store(const std::string& bytes,
                                                         uint32_t segment_size, bool encrypted) {
  ASSIGN_OR_RETURN(erasure::Code code, erasure::Code::New(core::kDataShards, core::kParityShards));
  std::vector<uint32_t> sizes;
  std::map<std::string, std::string> by_hash;
  std::vector<core::Bytes> hashes;
  std::vector<std::vector<std::string>> slots;
  // The last segment may be shorter: 10 bytes at a segment size of 4 give 4, 4 and 2. Empty bytes
  // give no segment, and segment_size must be above zero for the loop to advance.
  for (size_t at = 0; at < bytes.size(); at += segment_size) {
    const std::string_view segment = std::string_view(bytes).substr(at, segment_size);
    sizes.push_back(static_cast<uint32_t>(segment.size()));
    ASSIGN_OR_RETURN(auto shards, erasure::EncodeSegment(code, core::AsBytes(segment)));
    slots.emplace_back();
    for (const core::Bytes& shard : shards) {
      const storage::Hash h = storage::ShardHash(shard);
      // The message takes one flat list of hashes, segment after segment; slots keeps the same
      // hashes grouped by segment for the caller.
      hashes.emplace_back(h.begin(), h.end());
      by_hash[Hex(h)] = std::string(shard.begin(), shard.end());
      slots.back().push_back(Hex(h));
    }
  }
  const Signer owner = DealOwner();
  storage::MsgCreateIntent created = storage::keeper::testing::IntentMessage(owner.address, sizes);
  created.ShardHashes = hashes;
  if (encrypted) {
    created.Encryption.AlgorithmId = 1;
    created.Encryption.KeyEnvelopeId.assign(32, 0x11);
    created.Encryption.KeyHash.assign(32, 0x22);
  }
  storage::keeper::testing::SealRoots(created);
  // The intent's id is found by comparing the owner's list before and after the transaction: the
  // one that is only in the later list is the new one.
  ASSIGN_OR_RETURN(auto before, OwnerIntents(NodeQuery(*node_), owner));
  RETURN_IF_ERROR(Included(owner, Packed(created)));
  ASSIGN_OR_RETURN(auto after, OwnerIntents(NodeQuery(*node_), owner));
  std::string id;
  for (const std::string& candidate : after) {
    if (std::find(before.begin(), before.end(), candidate) == before.end()) id = candidate;
  }
  if (id.empty()) return core::Fail("the new intent is not listed");

  storage::QueryIntentViewRequest ask;
  ask.IntentId = id;
  ASSIGN_OR_RETURN(core::Bytes asked, ask.Marshal());
  ASSIGN_OR_RETURN(core::Bytes answer, NodeQuery(*node_)("/zelk.storage.Query/IntentView", asked));
  storage::QueryIntentViewResponse view;
  RETURN_IF_ERROR(proto::UnmarshalFresh(view, answer));
  {
    core::MutexLock lock(mu_);
    for (const storage::StorageAssignment& a : view.Intent.Assignments) {
      for (int i = 0; i < kDealMiners; ++i) {
        if (DealMiner(i).bech32 != a.MinerAddress) continue;
        // The chain decides which miner holds which shard, so the server can only be filled once
        // the assignments are read back, and each shard lands under the index that its miner's
        // path carries.
        shards_[i][a.ShardHash] = by_hash[a.ShardHash];
      }
    }
  }
  ASSIGN_OR_RETURN(auto batch, FullBatchCommit(NodeQuery(*node_), owner, node_->ChainId(), id));
  RETURN_IF_ERROR(Included(owner, Packed(batch)));
  RETURN_IF_ERROR(Included(owner, Packed(FinalizeDeal(owner, id))));

  Stored out;
  out.shard_hashes = std::move(slots);
  // Drops the "intent_" prefix by its length, so "intent_ab" becomes "ab".
  out.intent_id = id.substr(std::string_view("intent_").size());
  out.file_root = Hex([&] {
    storage::Hash h{};
    std::copy(created.FileRoot.begin(), created.FileRoot.end(), h.begin());
    return h;
  }());
  for (const storage::SegmentPlan& s : created.Segments) {
    storage::Hash h{};
    std::copy(s.Root.begin(), s.Root.end(), h.begin());
    out.segment_roots.push_back(Hex(h));
  }
  return out;
}

// The bytes stay in shards_; the handler looks in this set first, so the hash is gone for all
// miners at once, even if a later Store puts the same shard back.
void StoredFileNet::DropShard(const std::string& hash) {
  core::MutexLock lock(mu_);
  dropped_.insert(hash);
}

int StoredFileNet::ShardRequests() const {
  core::MutexLock lock(mu_);
  return requests_;
}

}  // namespace zelk::fakenet::nodetest
