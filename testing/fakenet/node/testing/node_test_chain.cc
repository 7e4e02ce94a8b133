/*
 * Gives tests fixed signers, a node to run them on and transactions signed by them. A transaction
 * goes from packed messages through the miner's own envelope code to raw bytes, which a test then
 * submits before it makes a block. Sequences are never looked up: the caller counts them, and only
 * the account number can come from the node.
 */
#include "testing/fakenet/node/testing/node_test_chain.h"

#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "config/address_conversion.h"
#include "platform/chain/any.h"
#include "platform/chain/coin.h"
#include "platform/chain/coin_proto.h"
#include "platform/core/base64.h"
#include "platform/eth/address.h"
#include "platform/core/json_reader.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "testing/fakenet/node/node_backend.h"

namespace zelk::fakenet::nodetest {

// The address is derived from the key in steps: key to hex address, to bech32, to account bytes.
// The results are dereferenced unchecked, so the secret must be a valid key.
Signer Signer::FromHex(std::string_view secret_hex) {
  Signer s{*eth::PrivateKey::FromHex(secret_hex), {}, {}};
  s.bech32 = *config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(s.key)));
  s.address = *encoding::AccountAddressFromBech32(s.bech32);
  return s;
}

Signer Alice() {
  return Signer::FromHex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
}
Signer Bob() {
  return Signer::FromHex("8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f");
}
Signer Carol() {
  return Signer::FromHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

// Returns null when the node does not start.
std::shared_ptr<ChainNode> StartNode(NodeOptions options) {
  NodeGenesis genesis;
  genesis.genesis_time_unix = 1'700'000'000;
  genesis.accounts.push_back({Alice().address, *chain::Coins::Of("wei", 1'000'000)});
  genesis.accounts.push_back({Bob().address, *chain::Coins::Of("wei", 10)});
  if (!options.clock) {
    // The lambda shares ownership of the counter, so copies of the clock advance one time. The
    // first call gives 1,700,000,005.
    auto now = std::make_shared<int64_t>(1'700'000'000);
    options.clock = [now] { return *now += 5; };
  }
  auto node = ChainNode::Start(genesis, options);
  if (!node) return nullptr;
  return std::shared_ptr<ChainNode>(std::move(*node));
}

core::Result<ServedNode> ServeOnDemand(NodeGenesis genesis,
                                       std::shared_ptr<std::atomic<int64_t>> now, FakeNet& net) {
  NodeOptions options;
  // fetch_add returns the value before the addition, hence the second + 5: with `now` at 100 the
  // clock answers 105 and `now` holds 105. A test can move time by changing `now` between blocks.
  options.clock = [now] { return now->fetch_add(5) + 5; };
  auto served = StartServedNode(std::move(genesis), options);
  // On failure `net` keeps the backend it had.
  if (served) net.SetBackend(std::make_shared<NodeBackend>(served->node, served->services));
  return served;
}

GatewayAnswer AskGateway(FakeNet& net, std::string method, std::string target, std::string body) {
  FakeReply reply =
      net.Handle(Service::kGateway, {std::move(method), std::move(target), std::move(body), {}});
  // The body is read by core::ReadJson first and its dump parsed again, which turns it into the
  // nlohmann type.
  auto doc = core::ReadJson(reply.body);
  return {reply.status, doc ? nlohmann::json::parse(doc->dump()) : nlohmann::json()};
}

std::vector<std::string> SendsInBlocks(ChainNode& node, int n) {
  const Signer alice = Alice(), bob = Bob();
  std::vector<std::string> hashes;
  for (int i = 0; i < n; ++i) {
    TxOptions tx;
    // Send i uses sequence i, so Alice must not have sent anything on this node before.
    tx.sequence = uint64_t(i);
    tx.fee = 1;
    const SubmitAnswer a = node.Submit(SignedTx(node, alice, {Send(alice.bech32, bob.bech32, 7)}, tx));
    if (a.code != 0 || !node.MakeBlock()) return {};
    hashes.push_back(a.hash);
  }
  return hashes;
}

zelk::wkt::Any Send(const std::string& from, const std::string& to, int64_t amount) {
  cosmos::bank::v1beta1::MsgSend msg;
  msg.FromAddress = from;
  msg.ToAddress = to;
  msg.Amount = chain::CoinsToProto(*chain::Coins::Of("wei", amount));
  return *chain::PackAny(msg);
}

core::Bytes SignedTx(ChainNode& node, const Signer& signer, std::vector<zelk::wkt::Any> messages,
                     const TxOptions& options, std::string* signature_base64) {
  auto account = node.Account(signer.address);
  // An explicit number wins, then the node's; a signer the node has no account for, such as Carol,
  // signs with 0.
  const uint64_t number = options.account_number.value_or(account ? account->account_number : 0);
  return SignedTx(number, signer, std::move(messages), options, signature_base64);
}

core::Bytes SignedTx(uint64_t account_number, const Signer& signer,
                     std::vector<zelk::wkt::Any> messages, const TxOptions& options,
                     std::string* signature_base64) {
  miner::UnsignedTx tx;
  for (const auto& m : messages) tx.messages.push_back({m.TypeUrl, m.Value});
  tx.public_key = signer.key.ToPublicKey().Compressed();
  tx.sequence = options.sequence;
  if (options.fee > 0) tx.fee = miner::FeeCoin{"wei", core::BigInt(int64_t(options.fee))};
  tx.gas_limit = options.gas_limit;
  auto parts = miner::EncodeUnsignedTx(tx);
  // The signed document and the TxRaw are both built from the same `parts`, so the signature
  // covers the very bytes that are sent.
  auto doc = miner::EncodeSignDoc(*parts, options.chain_id, account_number);
  const eth::Signature sig = miner::SignDirect(signer.key, *doc);
  const core::Bytes sig_bytes(sig.begin(), sig.end());
  if (signature_base64 != nullptr) *signature_base64 = core::Base64Encode(sig_bytes);
  return *miner::EncodeTxRaw(*parts, {sig_bytes});
}

}  // namespace zelk::fakenet::nodetest
