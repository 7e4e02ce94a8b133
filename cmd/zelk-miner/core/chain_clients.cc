/*
 * Builds the chain-facing clients and adapts each concrete client to the interface the daemon
 * sees. NewChainClients returns the factory; its methods create the node, the transaction client
 * and the claim client, each in a thin wrapper that owns what it forwards to. Where the interface
 * passes a Context, the wrapper hands on its token, so cancelling the context reaches the HTTP
 * calls. The node comes first when there is one, because the transaction client is given a pointer
 * to the node's own query client.
 */
#include "cmd/zelk-miner/core/chain_clients.h"

#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/http/curl_client.h"

namespace zelk::miner {
namespace {

// An Ethereum JSON-RPC answer is read up to this many bytes.
constexpr size_t kEvmAnswerLimit = 8 << 20;

// The daemon's view of the gateway transaction client.
class GatewayTxClient final : public TxClient {
 public:
  explicit GatewayTxClient(std::unique_ptr<HttpTxClient> client) : client_(std::move(client)) {}
  const std::string& Address() const override { return client_->Address(); }
  const std::string& ChainID() const override { return client_->ChainID(); }
  const eth::PrivateKey& Key() const override { return client_->Key(); }
  uint64_t Gas() const override { return client_->Gas(); }
  uint64_t GasPrice() const override { return client_->GasPrice(); }
  const std::string& Denom() const override { return client_->Denom(); }
  // Takes the whole context, while the calls below take a bare token; both forms end up as a token
  // for the HTTP client.
  core::Result<SubmittedTx> Submit(const Context& ctx,
                                   const std::vector<TxMessage>& msgs) override {
    return client_->Submit(ctx.Token(), msgs);
  }
  core::Result<SubmittedTx> SubmitMaybeFree(const http::CancelToken& cancel, uint64_t gas_limit,
                                            bool fee_free,
                                            const std::vector<TxMessage>& msgs) override {
    return client_->SubmitMaybeFree(cancel, gas_limit, fee_free, msgs);
  }
  core::Result<SubmittedTx> SubmitWithTerms(const http::CancelToken& cancel, uint64_t gas_limit,
                                            bool fee_free, const std::vector<TxMessage>& msgs,
                                            const SubmitTerms& terms) override {
    return client_->SubmitWithTerms(cancel, gas_limit, fee_free, msgs, terms);
  }
  core::Result<TxWhereabouts> Locate(const http::CancelToken& cancel,
                                     const std::string& hash) override {
    return client_->Locate(cancel, hash);
  }
  // Gives RefreshGasPrice the concrete client behind the interface; ownership stays here.
  HttpTxClient& Client() { return *client_; }

 private:
  std::unique_ptr<HttpTxClient> client_;
};

// The claim client over the node's Ethereum JSON-RPC.
class JsonRpcClaimClient final : public EvmClaimClient {
 public:
  explicit JsonRpcClaimClient(std::unique_ptr<EvmTxClient> client) : client_(std::move(client)) {}
  ClaimOutcome Claim(const Context& ctx, uint64_t gas, Duration receipt_limit) override {
    return client_->Claim(ctx.Token(), gas, receipt_limit);
  }
  OpenClaimProbe ProbeOpenClaim(const Context& ctx) override {
    return client_->ProbeOpenClaim(ctx.Token());
  }

 private:
  std::unique_ptr<EvmTxClient> client_;
};

// The chain node through the chain query client.
class QueryClientNode final : public ChainNode {
 public:
  // Builds two query clients for the same URL, so that the duties' longer timeout does not touch
  // the other reads. The lookups sit on client_, not on duty_client_, so upload checks keep the
  // shorter wait. The reuse layer is outermost: a repeated intent lookup can be answered from it
  // before client_ is asked.
  explicit QueryClientNode(const std::string& rpc_url)
      : client_(rpc_url),
        duty_client_(rpc_url, NewChainHttpClient(kDutyQueryTimeout)),
        lookups_(NewIntentReuseLookups(NewChainQueryLookups(client_))) {}
  const std::string& Url() const override { return client_.Url(); }
  core::Result<std::string> ChainID(const Context& ctx) override {
    return client_.ChainId(ctx.Token());
  }
  ChainLookups* Lookups() override { return lookups_.get(); }
  ChainQueryClient* Queries() override { return &client_; }
  ChainQueryClient* DutyQueries() override { return &duty_client_; }

 private:
  // Must stay declared before lookups_, which holds a reference to client_: members are built in
  // this order and destroyed in reverse, so the lookups are gone before the client they refer to.
  ChainQueryClient client_, duty_client_;
  std::unique_ptr<ChainLookups> lookups_;
};

class BuiltInChainClients final : public ChainClients {
 public:
  explicit BuiltInChainClients(core::LogFn log) : log_(std::move(log)) {}

  std::unique_ptr<ChainNode> NewChainNode(const std::string& rpc_url) override {
    return std::make_unique<QueryClientNode>(rpc_url);
  }

  core::Result<std::unique_ptr<TxClient>> NewTxClient(const TxClientParams& p) override {
    TxClientEnv env;
    // A caller may supply its own HTTP client; otherwise one is made with the gateway settings.
    env.http = p.http ? p.http : std::make_shared<http::CurlClient>(TxHTTPOptions());
    // Copied, not moved: the factory keeps its log function for further clients.
    env.log = log_;
    env.jitter = JitterDelay;
    // A failure, such as a malformed key, returns from here, before any of the settings below are
    // applied.
    ASSIGN_OR_RETURN(auto client, HttpTxClient::New(p.gateway, p.key, p.chain_id, p.denom,
                                                    p.gas, std::move(env)));
    // The query client belongs to the node, which therefore has to stay alive as long as the
    // transaction client may read through it. Without a node this step is skipped.
    if (p.node != nullptr) client->SetChain(p.node->Queries());
    client->SetMaxGasPrice(p.max_gas_price);
    return std::unique_ptr<TxClient>(new GatewayTxClient(std::move(client)));
  }

  void RefreshGasPrice(const Context& ctx, TxClient& tx) override {
    // Acts only on a client that this factory's wrapper holds; with another TxClient
    // implementation the cast gives null and the call does nothing.
    if (auto* gw = dynamic_cast<GatewayTxClient*>(&tx)) gw->Client().RefreshGasPrice(ctx.Token());
  }

  core::Result<std::unique_ptr<EvmClaimClient>> DialEvmClaimClient(
      const Context& ctx, const std::string& url, const eth::PrivateKey& key,
      uint64_t expected_chain_id) override {
    // Each dial gets its own HTTP client, with a limit of 8 << 20 = 8388608 bytes per answer.
    auto http = std::make_shared<http::CurlClient>(http::ClientOptions{
        .timeout = std::chrono::seconds(30), .max_body_bytes = kEvmAnswerLimit});
    // The miner:: qualifier is needed: inside this method the plain name would find the member
    // function and hide the free one.
    ASSIGN_OR_RETURN(auto client, miner::DialEvmClaimClient(ctx.Token(), url, key,
                                                            expected_chain_id, std::move(http)));
    return std::unique_ptr<EvmClaimClient>(new JsonRpcClaimClient(std::move(client)));
  }

 private:
  core::LogFn log_;
};

}  // namespace

http::ClientOptions TxHTTPOptions() {
  return http::ClientOptions{.timeout = std::chrono::seconds(30),
                             .max_body_bytes = kTxAnswerLimit,
                             .cut_body_at_limit = true};
}

std::unique_ptr<ChainClients> NewChainClients(core::LogFn log) {
  return std::make_unique<BuiltInChainClients>(std::move(log));
}

}  // namespace zelk::miner
