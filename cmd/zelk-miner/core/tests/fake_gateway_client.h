// Test doubles for the daemon's tests: an HTTP client that answers from a table of paths and
// records what it was asked (gateway/tests/fake_http_client.h), and a transaction client that
// records its submissions.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/gateway/tests/fake_http_client.h"
#include "platform/http/client.h"

namespace zelk::miner::testing {

class RecordingTxClient : public TxClient {
 public:
  explicit RecordingTxClient(eth::PrivateKey key, std::string address, std::string chain_id)
      : key_(std::move(key)), address_(std::move(address)), chain_id_(std::move(chain_id)) {}
  const std::string& Address() const override { return address_; }
  const std::string& ChainID() const override { return chain_id_; }
  const eth::PrivateKey& Key() const override { return key_; }
  uint64_t Gas() const override { return 2'000'000; }
  uint64_t GasPrice() const override { return 47'619'047'620; }
  const std::string& Denom() const override { return denom_; }
  core::Result<SubmittedTx> Submit(const Context&, const std::vector<TxMessage>& msgs) override {
    submitted.push_back(msgs);
    return Outcome();
  }
  core::Result<SubmittedTx> SubmitMaybeFree(const http::CancelToken&, uint64_t gas_limit,
                                            bool fee_free,
                                            const std::vector<TxMessage>& msgs) override {
    gas_limits.push_back(gas_limit);
    fee_free_flags.push_back(fee_free);
    submitted.push_back(msgs);
    return Outcome();
  }
  core::Result<SubmittedTx> SubmitWithTerms(const http::CancelToken& cancel, uint64_t gas_limit,
                                            bool fee_free, const std::vector<TxMessage>& msgs,
                                            const SubmitTerms& t) override {
    terms.push_back(t);
    return SubmitMaybeFree(cancel, gas_limit, fee_free, msgs);
  }
  core::Result<TxWhereabouts> Locate(const http::CancelToken&, const std::string& hash) override {
    looked_up.push_back(hash);
    auto it = whereabouts.find(hash);
    if (it == whereabouts.end()) return core::Fail("tx lookup: HTTP 502");
    return it->second;
  }
  // Where each transaction is by its hash ("TXHASH<n>"); absent: the lookup fails.
  std::map<std::string, TxWhereabouts> whereabouts;
  std::vector<std::string> looked_up;
  std::vector<SubmitTerms> terms;  // of the submissions with terms
  std::vector<uint64_t> gas_limits;
  std::vector<bool> fee_free_flags;
  std::vector<std::vector<TxMessage>> submitted;
  // The submissions (counted from 1) that fail, and whether the others are seen included.
  std::set<size_t> fail_on;
  bool confirmed = true;
  std::optional<core::Error> fail;

 private:
  eth::PrivateKey key_;
  std::string address_, chain_id_;
  std::string denom_ = "wei";

  // The answer to the submission just recorded.
  core::Result<SubmittedTx> Outcome() const {
    if (fail) return core::Fail(*fail);
    if (fail_on.contains(submitted.size())) {
      return core::Fail("submission " + std::to_string(submitted.size()) + " refused");
    }
    return SubmittedTx{"TXHASH" + std::to_string(submitted.size()), confirmed};
  }
};

}  // namespace zelk::miner::testing
