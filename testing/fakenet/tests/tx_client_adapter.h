// The daemon's view (TxClient) of a gateway transaction client that a test built with its own
// clock and waits.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"

namespace zelk::miner::testing {

// Lets code that expects a TxClient run on an HttpTxClient the test has already set up. Each
// method forwards to that client and adds no behaviour, so errors and results come back as the
// client gave them.
class TestTx final : public TxClient {
 public:
  // Takes ownership of the client. It must not be null, since every method dereferences it
  // unchecked.
  explicit TestTx(std::unique_ptr<HttpTxClient> c) : c_(std::move(c)) {}
  const std::string& Address() const override { return c_->Address(); }
  const std::string& ChainID() const override { return c_->ChainID(); }
  const eth::PrivateKey& Key() const override { return c_->Key(); }
  uint64_t Gas() const override { return c_->Gas(); }
  uint64_t GasPrice() const override { return c_->GasPrice(); }
  const std::string& Denom() const override { return c_->Denom(); }
  // Only the context's cancel token goes on to the client; nothing else in the context reaches it.
  // The methods below are handed a token directly.
  core::Result<SubmittedTx> Submit(const Context& ctx, const std::vector<TxMessage>& m) override {
    return c_->Submit(ctx.Token(), m);
  }
  core::Result<SubmittedTx> SubmitMaybeFree(const http::CancelToken& cancel, uint64_t gas,
                                            bool fee_free,
                                            const std::vector<TxMessage>& m) override {
    return c_->SubmitMaybeFree(cancel, gas, fee_free, m);
  }
  // The terms are passed through untouched, next to the same gas and fee_free arguments that
  // SubmitMaybeFree takes.
  core::Result<SubmittedTx> SubmitWithTerms(const http::CancelToken& cancel, uint64_t gas,
                                            bool fee_free, const std::vector<TxMessage>& m,
                                            const SubmitTerms& terms) override {
    return c_->SubmitWithTerms(cancel, gas, fee_free, m, terms);
  }
  core::Result<TxWhereabouts> Locate(const http::CancelToken& cancel,
                                     const std::string& hash) override {
    return c_->Locate(cancel, hash);
  }

 private:
  std::unique_ptr<HttpTxClient> c_;
};

}  // namespace zelk::miner::testing
