// The fake Ethereum JSON-RPC: chain id, gas price and nonces as quantities, raw transactions
// recorded under their Keccak-256 hash with a receipt, and unknown methods refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/hex.h"
#include "platform/eth/hash.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Sends one request through FakeNet::Handle with no socket and returns the whole answer, so a
// caller can read either "result" or "error". A refused call must also come back with HTTP 200,
// since the refusal travels in the JSON body. The id 9 has to be echoed.
json Call(FakeNet& net, std::string method, json params = json::array()) {
  json req = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", method}, {"params", params}};
  FakeReply r = net.Handle(Service::kEvmRpc, {"POST", "/", req.dump()});
  EXPECT_EQ(r.status, 200);
  json doc = json::parse(r.body);
  EXPECT_EQ(doc["id"], 9);
  return doc;
}

TEST(EvmRpcTest, ChainStateAsQuantities) {
  FakeNet net;
  net.Edit([](FakeState& s) {
    s.evm.chain_id = 62026;
    s.evm.gas_price = core::BigInt("47619047620");
    // The key is in lower case while the query below asks for 0xAB..., so the lookup must ignore
    // case. 17 comes back as 0x11, and an address with no entry counts as 0x0.
    s.evm.nonces["0xab00000000000000000000000000000000000001"] = 17;
  });
  EXPECT_EQ(Call(net, "eth_chainId")["result"], "0xf24a");
  EXPECT_EQ(Call(net, "eth_gasPrice")["result"], "0xb165100c4");
  EXPECT_EQ(Call(net, "eth_getTransactionCount",
                 {"0xAB00000000000000000000000000000000000001", "pending"})["result"],
            "0x11");
  EXPECT_EQ(Call(net, "eth_getTransactionCount",
                 {"0xcd00000000000000000000000000000000000001", "pending"})["result"],
            "0x0");
  json unknown = Call(net, "eth_mine");
  EXPECT_EQ(unknown["error"]["code"], -32601);
}

TEST(EvmRpcTest, SentTransactionIsFoundWithItsReceipt) {
  FakeNet net;
  const core::Bytes raw = {0x02, 0xf8, 0x01, 0x02, 0x03};
  // The hash is taken over the raw bytes, not over their hex text.
  const std::string want = "0x" + core::HexEncode(eth::Keccak256(raw));
  json sent = Call(net, "eth_sendRawTransaction", {"0x" + core::HexEncode(raw)});
  ASSERT_EQ(sent["result"], want);
  json tx = Call(net, "eth_getTransactionByHash", {want});
  EXPECT_EQ(tx["result"]["input"], "0x" + core::HexEncode(raw));
  json receipt = Call(net, "eth_getTransactionReceipt", {want});
  EXPECT_EQ(receipt["result"]["status"], "0x1");
  EXPECT_EQ(receipt["result"]["blockNumber"], "0x2");
  // An unknown hash gives a null result, not an error; text that is not hex is refused as invalid
  // parameters.
  EXPECT_TRUE(Call(net, "eth_getTransactionReceipt", {"0x00"})["result"].is_null());
  EXPECT_EQ(Call(net, "eth_sendRawTransaction", {"zz"})["error"]["code"], -32602);
}

TEST(EvmRpcTest, PendingAndFailedReceiptsAreScriptable) {
  FakeNet net;
  net.Edit([](FakeState& s) {
    s.evm.mine_at_once = false;
    s.evm.next_succeeds = false;
  });
  json sent = Call(net, "eth_sendRawTransaction", {"0x01"});
  const std::string hash = sent["result"];
  EXPECT_TRUE(Call(net, "eth_getTransactionReceipt", {hash})["result"].is_null());
  // Giving the transaction a block number ends its pending state: the receipt turns from null into
  // one with status 0x0, as next_succeeds was false when it was sent.
  net.Edit([&](FakeState& s) { s.evm.transactions[hash].block_number = 5; });
  EXPECT_EQ(Call(net, "eth_getTransactionReceipt", {hash})["result"]["status"], "0x0");
}

TEST(EvmRpcTest, MethodFaultLeavesOtherMethodsAlone) {
  FakeNet net;
  net.Inject(Service::kEvmRpc, "eth_chainId", {.rpc_error = RpcErrorFault{-32000, "down"}, .times = 1});
  // This call comes first to show that it does not use up the single fault, which still meets the
  // next eth_chainId; the one after that gets the normal answer again.
  EXPECT_EQ(Call(net, "eth_gasPrice")["result"], "0x3b9aca00");
  EXPECT_EQ(Call(net, "eth_chainId")["error"]["message"], "down");
  EXPECT_EQ(Call(net, "eth_chainId")["result"], "0xf24a");
}

}  // namespace
}  // namespace zelk::fakenet
