/*
 * Supplies the chain clients behind the ChainClients interface. Chain reads go through a
 * QueryClientNode, which owns one query client and the lookups built on it. For transactions,
 * NewTxClient turns the key text into a key and a bech32 address and hands both to an
 * UnsignedTxClient, so callers can use the miner's identity although Submit and the EVM dial
 * return errors.
 */
#include <utility>

#include "cmd/zelk-miner/chain_clients.h"
#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "config/address_conversion.h"
#include "platform/core/status_macros.h"
#include "platform/eth/address.h"

namespace zelk::miner {
namespace {

// The identity is fixed at construction, and the accessors return references into this object, so
// they are valid only while it lives.
class UnsignedTxClient final : public TxClient {
 public:
  UnsignedTxClient(eth::PrivateKey key, std::string address, std::string chain_id)
      : key_(std::move(key)), address_(std::move(address)), chain_id_(std::move(chain_id)) {}
  const std::string& Address() const override { return address_; }
  const std::string& ChainID() const override { return chain_id_; }
  const eth::PrivateKey& Key() const override { return key_; }
  core::Result<std::string> Submit(const Context&, const std::vector<TxMessage>&) override {
    return core::Fail(std::string(kTxClientNotBuilt));
  }

 private:
  eth::PrivateKey key_;
  std::string address_, chain_id_;
};

// The chain node through the chain query client.
class QueryClientNode final : public ChainNode {
 public:
  explicit QueryClientNode(const std::string& rpc_url)
      : client_(rpc_url), lookups_(NewChainQueryLookups(client_)) {}
  const std::string& Url() const override { return client_.Url(); }
  core::Result<std::string> ChainID(const Context& ctx) override {
    return client_.ChainId(ctx.Token());
  }
  ChainLookups* Lookups() override { return lookups_.get(); }

 private:
  // Must stay declared before lookups_: members are initialized in declaration order and lookups_
  // is built from client_. Destruction runs in reverse, so the lookups go first.
  ChainQueryClient client_;
  std::unique_ptr<ChainLookups> lookups_;
};

class ChainClientsStandIn final : public ChainClients {
 public:
  explicit ChainClientsStandIn(core::LogFn log) : log_(std::move(log)) {}

  std::unique_ptr<ChainNode> NewChainNode(const std::string& rpc_url) override {
    return std::make_unique<QueryClientNode>(rpc_url);
  }

  core::Result<std::unique_ptr<TxClient>> NewTxClient(const TxClientParams& p) override {
    // A view into p.key, so the key text is not copied here.
    std::string_view hex = p.key;
    // Only a lower-case prefix is removed; "0X" plus 64 digits stays 66 characters long and fails
    // the length check below.
    if (hex.starts_with("0x")) hex.remove_prefix(2);
    auto key = eth::PrivateKey::FromHex(hex);
    // The key's own text never enters the error.
    if (!key || hex.size() != 64) return core::Fail("miner key must be 32-byte hex");
    // Needs the key intact, so it comes before the move below; a failed conversion is returned to
    // the caller.
    ASSIGN_OR_RETURN(std::string address,
                     config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(*key))));
    return std::unique_ptr<TxClient>(
        new UnsignedTxClient(std::move(*key), std::move(address), p.chain_id));
  }

  // UnsignedTxClient keeps no gas price, so there is nothing to refresh.
  void RefreshGasPrice(const Context&, TxClient&) override {}

  core::Result<std::unique_ptr<EvmClaimClient>> DialEvmClaimClient(const Context&,
                                                                   const std::string&,
                                                                   const eth::PrivateKey&,
                                                                   uint64_t) override {
    return core::Fail("EVM claim client not available in this build");
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<ChainClients> NewChainClientsStandIn(core::LogFn log) {
  return std::make_unique<ChainClientsStandIn>(std::move(log));
}

}  // namespace zelk::miner
