// A fake node with two funded signers for the node mode's tests, and signed transactions of
// theirs built as the miner builds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/eth/private_key.h"
#include "proto/google/protobuf/any.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/node_services.h"

namespace zelk::fakenet::nodetest {

struct Signer {
  eth::PrivateKey key;
  chain::AccAddress address{};
  std::string bech32;
  static Signer FromHex(std::string_view secret_hex);
};

Signer Alice();
Signer Bob();
// An account nobody funded.
Signer Carol();

// Alice with 1,000,000 wei, Bob with 10 wei; blocks on demand, a clock from 1,700,000,000
// moving 5 s a call (unless `options` gives one).
std::shared_ptr<ChainNode> StartNode(NodeOptions options = {});

struct TxOptions {
  uint64_t sequence = 0;
  uint64_t fee = 0;  // wei; 0: no fee coin
  uint64_t gas_limit = 200'000;
  // Empty: the TxRaw carries the signature; otherwise this chain id is signed for.
  std::string chain_id = "zelk-testnet-v2";
  // None: the node's account number of the signer.
  std::optional<uint64_t> account_number;
};

// A node with its services (node_services.h) behind `net`'s gateway, making blocks on demand,
// each 5 s after the last as `now` counts.
core::Result<ServedNode> ServeOnDemand(NodeGenesis genesis,
                                       std::shared_ptr<std::atomic<int64_t>> now, FakeNet& net);

// One request to `net`'s gateway: its status, and its body read as JSON (null when it is none).
struct GatewayAnswer {
  int status = 0;
  nlohmann::json body;
};
GatewayAnswer AskGateway(FakeNet& net, std::string method, std::string target,
                         std::string body = "");

zelk::wkt::Any Send(const std::string& from, const std::string& to, int64_t amount);
// `n` sends of 7 wei from Alice to Bob (fee 1 wei), a block each, from Alice's sequence 0; their
// hashes, oldest first (empty when one is refused or a block fails).
std::vector<std::string> SendsInBlocks(ChainNode& node, int n);
// The TxRaw, signed by `signer` over the given messages; the signature in the TxRaw and, in
// `signature_base64`, apart.
core::Bytes SignedTx(ChainNode& node, const Signer& signer, std::vector<zelk::wkt::Any> messages,
                     const TxOptions& options, std::string* signature_base64 = nullptr);
// The same for a signer of the given account number, without asking a node (a client of a
// node in another process).
core::Bytes SignedTx(uint64_t account_number, const Signer& signer,
                     std::vector<zelk::wkt::Any> messages, const TxOptions& options,
                     std::string* signature_base64 = nullptr);

}  // namespace zelk::fakenet::nodetest
