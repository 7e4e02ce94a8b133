// A node-mode network that holds stored files for the download tests: the chain node over the
// application, the fake services on loopback HTTP in front of it (the gateway's downloads read
// shards through MinerShardFetch), and the six deal miners registered on the chain at
// endpoints of one loopback HTTP server that serves each miner's shards on its own path,
// "<base>/m<i>/shards/<hash>.bin", as a miner's shard route does.
//
// Store makes a real stored file: the bytes cut into segments, each erasure-coded 4 + 2, the
// intent created with their shard hashes and roots, each shard put on the miner the chain
// assigned it to, every shard committed in one co-signed batch and the deal finalised, each in
// a block of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/core/error.h"
#include "platform/http/server.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "platform/core/mutex.h"

namespace zelk::fakenet::nodetest {

class StoredFileNet {
 public:
  StoredFileNet();
  ~StoredFileNet();

  // Errors: the node's or a server's start.
  [[nodiscard]] core::Status Start();

  struct Stored {
    std::string intent_id;  // bare hex
    std::string file_root;  // hex
    std::vector<std::string> segment_roots;
    std::vector<std::vector<std::string>> shard_hashes;  // per segment, per slot (hex)
  };
  // Errors: a refused transaction (its log) or a failed query.
  core::Result<Stored> Store(const std::string& bytes, uint32_t segment_size,
                             bool encrypted = false);

  // The shard of this hash is lost by every miner that holds it.
  void DropShard(const std::string& hash);
  // Requests the miners' server received.
  int ShardRequests() const;

  std::string GatewayUrl() const { return servers_->Url(Service::kGateway); }
  FakeNet& Net() { return net_; }
  ChainNode& Node() { return *node_; }

 private:
  core::Status Included(const Signer& signer, zelk::wkt::Any message);

  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  std::unique_ptr<FakeServers> servers_;
  std::unique_ptr<http::Server> miners_;
  std::thread miners_thread_;
  mutable core::Mutex mu_;
  std::map<int, std::map<std::string, std::string>> shards_ GUARDED_BY(mu_);
  std::set<std::string> dropped_ GUARDED_BY(mu_);
  int requests_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::fakenet::nodetest
