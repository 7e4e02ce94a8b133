#include "cmd/zelk-miner/txclient/http_tx_client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/txclient/encoding_config.h"
#include "config/address_conversion.h"
#include "platform/core/base64.h"
#include "platform/core/check.h"
#include "platform/core/duration_text.h"
#include "platform/core/hex.h"
#include "platform/core/outside_text.h"
#include "platform/core/retry.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/address.h"
#include "platform/http/status_text.h"
#include "platform/proto/message.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"

namespace zelk::miner {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kAccountQueryPath = "/cosmos.auth.v1beta1.Query/Account";
constexpr std::chrono::seconds kResultLogTimeout{5};
// Transactions carrying one of these take the account's next submission turn first.
constexpr std::string_view kProofTypeURL = "/zelk.storage.MsgSubmitProof";
constexpr nanoseconds kDefaultRetryBase = seconds(1);
constexpr nanoseconds kDefaultRetryCap = seconds(16);
constexpr nanoseconds kDefaultRetryBudget = seconds(90);

// The encoding configuration, built once for the process: it only reads after that.
const EncodingConfig& Encoding() {
  static const std::unique_ptr<EncodingConfig> cfg = [] {
    auto c = NewEncodingConfig();
    ZELK_CHECK(c.has_value());
    return std::move(*c);
  }();
  return *cfg;
}

std::chrono::milliseconds Millis(nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Go's Duration.Round(time.Second) for a positive duration: halves round up.
nanoseconds RoundToSeconds(nanoseconds d) {
  return seconds((d + std::chrono::milliseconds(500)) / seconds(1));
}

// The account number and sequence of an unpacked account record.
core::Result<AccountState> StateOf(const proto::Message& account) {
  if (auto* base = dynamic_cast<const cosmos::auth::v1beta1::BaseAccount*>(&account)) {
    return AccountState{base->AccountNumber, base->Sequence};
  }
  if (auto* mod = dynamic_cast<const cosmos::auth::v1beta1::ModuleAccount*>(&account)) {
    if (!mod->BaseAccount) return AccountState{};
    return AccountState{mod->BaseAccount->AccountNumber, mod->BaseAccount->Sequence};
  }
  return core::Fail("account record carries no account number and sequence");
}

}  // namespace

uint64_t ProofBatchGas(const std::vector<TxMessage>& msgs) {
  // 150,000 per message and 36 per byte stay far below 2^64 for any batch that fits memory.
  uint64_t bytes = 0;
  for (const TxMessage& m : msgs) bytes += m.value.size();
  const uint64_t gas = 150'000 * msgs.size() + 36 * bytes + 250'000;
  return gas > kMaxBatchGas ? kMaxBatchGas : gas;
}

core::Result<std::unique_ptr<HttpTxClient>> HttpTxClient::New(std::string_view gateway,
                                                               std::string_view key_hex,
                                                               std::string chain_id,
                                                               std::string denom, uint64_t gas,
                                                               TxClientEnv env) {
  if (key_hex.starts_with("0x")) key_hex.remove_prefix(2);
  auto secret = core::HexDecode(key_hex);
  // The key's own text never enters the error.
  if (!secret || secret->size() != 32) return core::Fail("miner key must be 32-byte hex");
  auto key = eth::PrivateKey::FromBytes(*secret);
  if (!key) return core::Fail("miner key must be 32-byte hex");
  ASSIGN_OR_RETURN(std::string address,
                   config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(*key))));
  while (gateway.ends_with('/')) gateway.remove_suffix(1);
  (void)Encoding();
  return std::unique_ptr<HttpTxClient>(new HttpTxClient(std::string(gateway), std::move(*key),
                                                        std::move(address), std::move(chain_id),
                                                        std::move(denom), gas, std::move(env)));
}

HttpTxClient::HttpTxClient(std::string gateway, eth::PrivateKey key, std::string address,
                           std::string chain_id, std::string denom, uint64_t gas,
                           TxClientEnv env)
    : gateway_(std::move(gateway)),
      key_(std::move(key)),
      public_key_(key_.ToPublicKey().Compressed()),
      address_(std::move(address)),
      chain_id_(std::move(chain_id)),
      denom_(std::move(denom)),
      gas_(gas),
      env_(std::move(env)) {}

void HttpTxClient::SetRetryPolicy(nanoseconds base, nanoseconds cap, nanoseconds budget) {
  retry_base_ = base;
  retry_cap_ = cap;
  retry_budget_ = budget;
}

core::Result<http::Response> HttpTxClient::Call(const http::CancelToken& cancel,
                                                http::Request req) {
  req.url = gateway_ + req.url;
  return env_.http->Do(req, cancel);
}

void HttpTxClient::SetGasPrice(uint64_t price) {
  if (max_gas_price_ != 0 && max_gas_price_ < price) {
    const std::string cap = std::to_string(max_gas_price_);
    env_.log("gas price " + std::to_string(price) + " wei/gas exceeds -max-gas-price " + cap +
             "; using " + cap + " (transactions priced below the chain minimum will be rejected)");
    price = max_gas_price_;
  }
  gas_price_.store(price);
}

void HttpTxClient::RefreshGasPrice(const http::CancelToken& cancel) {
  if (chain_ != nullptr) {
    auto price = chain_->MinGasPriceWei(cancel);
    if (price && *price != 0) {
      SetGasPrice(*price);
      return;
    }
    WarnChainFallback("fee market", price ? core::Error::New("fee-market params carry no minimum gas price")
                                          : price.error());
    gas_price_.store(0);
    return;
  }
  auto reply = Call(cancel, {.method = "GET", .url = "/fee-market"});
  if (!reply || reply->status != 200) return;
  if (auto fee = DecodeBaseFeeWei(reply->body)) SetGasPrice(*fee);
}

void HttpTxClient::WarnChainFallback(const std::string& key, const core::Error& err) {
  core::MutexLock lock(fallback_mu_);
  if (!fallback_warned_.emplace(key, true).second) return;
  env_.log("WARN: " + key + ": node query failed (" + err.Text() +
           "); gateway fallback is disabled by -chain-rpc");
}

core::Result<AccountState> HttpTxClient::ReadAccountState(const http::CancelToken& cancel) {
  if (chain_ == nullptr) {
    ASSIGN_OR_RETURN(http::Response reply,
                     Call(cancel, {.method = "GET", .url = "/accounts/" + address_}));
    if (reply.status != 200) {
      return core::Fail("account lookup: " + std::to_string(reply.status) + " " +
                        std::string(http::StatusText(reply.status)));
    }
    return DecodeGatewayAccount(reply.body);
  }
  auto state = [&]() -> core::Result<AccountState> {
    cosmos::auth::v1beta1::QueryAccountRequest req;
    req.Address = address_;
    ASSIGN_OR_RETURN(core::Bytes answer, chain_->AbciQuery(cancel, kAccountQueryPath, req));
    cosmos::auth::v1beta1::QueryAccountResponse resp;
    if (auto st = proto::UnmarshalFresh(resp, answer); !st) {
      return core::Fail(core::Error::Wrap("decode account query", st.error()));
    }
    if (!resp.Account) return core::Fail("account query returned no account");
    auto account = Encoding().registry.ResolveFor(kAccountInterface, resp.Account->TypeUrl);
    if (!account) return core::Fail(core::Error::Wrap("unpack account", account.error()));
    if (auto st = proto::UnmarshalFresh(**account, resp.Account->Value); !st) {
      return core::Fail(core::Error::Wrap("unpack account", st.error()));
    }
    auto s = StateOf(**account);
    if (!s) return core::Fail(core::Error::Wrap("unpack account", s.error()));
    return *s;
  }();
  if (!state) WarnChainFallback("account state", state.error());
  return state;
}

std::string HttpTxClient::BroadcastResultLog(const http::CancelToken& cancel,
                                             const std::string& hash) {
  if (hash.empty()) return "";
  auto reply = Call(cancel.WithTimeout(kResultLogTimeout),
                    {.method = "GET", .url = "/txs/" + hash + "/result"});
  if (!reply || reply->status != 200) return "";
  auto log = DecodeResultLog(reply->body);
  return log ? core::OutsideText(*log, core::kOutsideReasonBytes) : "";
}

std::optional<int64_t> HttpTxClient::ResultHeight(const http::CancelToken& cancel,
                                                  const std::string& hash) {
  if (hash.empty()) return std::nullopt;
  auto reply = Call(cancel.WithTimeout(kResultLogTimeout),
                    {.method = "GET", .url = "/txs/" + hash + "/result"});
  if (!reply || reply->status != 200) return std::nullopt;
  return DecodeResultHeight(reply->body);
}

bool HttpTxClient::WaitForInclusion(const http::CancelToken& cancel, uint64_t sequence,
                                    const std::string& hash) {
  const auto deadline = env_.now() + kInclusionWindow;
  while (env_.now() < deadline) {
    auto state = ReadAccountState(cancel);
    if (state && state->sequence > sequence) return true;
    if (ResultHeight(cancel, hash)) return true;
    if (!env_.wait(cancel, kInclusionPoll)) return false;
  }
  env_.log("tx not included within the wait window; next submission may race it");
  return false;
}

HttpTxClient::Attempt HttpTxClient::SubmitOnce(const http::CancelToken& cancel,
                                               uint64_t gas_limit, std::optional<FeeCoin> fee,
                                               const std::vector<TxMessage>& msgs) {
  auto fail = [](core::Error e, std::string hash = "") {
    return Attempt{std::move(hash), AttemptError{std::move(e), std::nullopt}};
  };
  auto account = ReadAccountState(cancel);
  if (!account) return fail(account.error());

  UnsignedTx tx;
  tx.messages = msgs;
  tx.public_key = public_key_;
  tx.sequence = account->sequence;
  tx.fee = std::move(fee);
  tx.gas_limit = gas_limit;
  auto parts = EncodeUnsignedTx(tx);
  if (!parts) return fail(parts.error());
  // The broadcast carries the transaction with one empty signature and the signature apart.
  auto tx_bytes = EncodeTxRaw(*parts, {core::Bytes{}});
  if (!tx_bytes) return fail(tx_bytes.error());
  auto sign_doc = EncodeSignDoc(*parts, chain_id_, account->account_number);
  if (!sign_doc) return fail(sign_doc.error());
  const eth::Signature sig = SignDirect(key_, *sign_doc);
  auto signed_raw = EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});
  const std::string local_hash = signed_raw ? TxHashHex(*signed_raw) : "";

  const nlohmann::json body = {{"tx_bytes", core::Base64Encode(*tx_bytes)},
                               {"signature", core::Base64Encode(sig)},
                               {"public_key", core::Base64Encode(public_key_)}};
  http::Request req{.method = "POST", .url = "/tx/broadcast", .body = body.dump()};
  req.header.Set("Content-Type", "application/json");
  auto reply = Call(cancel, std::move(req));
  if (!reply) return fail(reply.error());
  if (reply->status != 200) {
    return fail(core::Error::New("broadcast: HTTP " + std::to_string(reply->status) + ": " +
                                 core::OutsideText(reply->body, core::kOutsideReasonBytes)),
                local_hash);
  }
  auto answer = DecodeBroadcastAnswer(reply->body);
  if (!answer) return fail(answer.error());
  if (answer->code != 0) {
    BroadcastRejection r{answer->txhash, answer->code, BroadcastResultLog(cancel, answer->txhash)};
    return Attempt{"", AttemptError{r.ToError(), r}};
  }
  Attempt ok{answer->txhash, std::nullopt};
  ok.inclusion_confirmed = WaitForInclusion(cancel, account->sequence, answer->txhash);
  return ok;
}

core::Result<SubmittedTx> HttpTxClient::Submit(const http::CancelToken& cancel,
                                               const std::vector<TxMessage>& msgs) {
  return SubmitMaybeFree(cancel, 0, false, msgs);
}

core::Result<SubmittedTx> HttpTxClient::SubmitMaybeFree(const http::CancelToken& cancel,
                                                        uint64_t gas_limit, bool fee_free,
                                                        const std::vector<TxMessage>& msgs) {
  if (!fee_free && chain_ != nullptr && gas_price_.load() == 0) {
    RefreshGasPrice(cancel);
    if (gas_price_.load() == 0) {
      return core::Fail(
          "refusing to sign: -chain-rpc fee market is unavailable and the gateway is not "
          "trusted");
    }
  }
  const bool proofs = std::any_of(msgs.begin(), msgs.end(), [](const TxMessage& m) {
    return m.type_url == kProofTypeURL;
  });
  const SubmissionTurn::Held turn = turn_.Take(proofs);
  if (const auto now = env_.now(); now < cool_until_) {
    return core::Fail(core::Error::OfKind(
        kSubmitCoolingDown, "cooling down after a sequence mismatch: " +
                                core::FormatDuration(RoundToSeconds(cool_until_ - now)) + " left"));
  }
  uint64_t g = gas_limit != 0 ? gas_limit : (msgs.size() > 1 ? ProofBatchGas(msgs) : gas_);
  const nanoseconds base = retry_base_ > nanoseconds(0) ? retry_base_ : kDefaultRetryBase;
  const nanoseconds cap = retry_cap_ > nanoseconds(0) ? retry_cap_ : kDefaultRetryCap;
  const nanoseconds budget = retry_budget_ > nanoseconds(0) ? retry_budget_ : kDefaultRetryBudget;
  core::Retrier retry(
      {.backoff = {.initial = base, .growth = core::Backoff::Growth::kDoubling, .cap = cap},
       .max_attempts = kMaxTxAttempts,
       .budget = budget},
      {.sleep = [&](nanoseconds d) { return env_.wait(cancel, Millis(d)); },
       .now = env_.now,
       .jitter = env_.jitter});
  int mismatches = 0, escalations = 0;
  for (int i = 0;; ++i) {
    std::optional<FeeCoin> fee;
    if (!fee_free) fee = FeeCoin{denom_, core::BigInt(g) * core::BigInt(gas_price_.load())};
    Attempt a = SubmitOnce(cancel, g, std::move(fee), msgs);
    if (!a.error) {
      if (!a.inclusion_confirmed) env_.log("tx " + a.hash + " submitted, inclusion not confirmed");
      return SubmittedTx{a.hash, a.inclusion_confirmed};
    }
    const AttemptError& e = *a.error;
    env_.log("tx attempt " + std::to_string(i + 1) + " failed: " + e.error.Text());
    if (e.error.Text().find("tx already seen") != std::string::npos) {
      // The gateway holds the transaction already; whether it lands is not known.
      env_.log("tx " + a.hash + " submitted, inclusion not confirmed");
      return SubmittedTx{a.hash, false};
    }
    if (IsSequenceMismatch(e)) {
      if (++mismatches >= 2) {
        cool_until_ = env_.now() + kSequenceCoolDown;
        env_.log("sequence mismatch twice; backing off for " +
                 core::FormatDuration(kSequenceCoolDown) + " so the pool can drain");
        return core::Fail(e.error);
      }
    } else if (IsOutOfGasReport(e) && gas_limit != 0 && escalations < 2 && g < kMaxBatchGas) {
      const uint64_t next = g * 2 < kMaxBatchGas ? g * 2 : kMaxBatchGas;
      env_.log("batch ran out of gas at limit " + std::to_string(g) + "; retrying with " +
               std::to_string(next));
      g = next;
      ++escalations;
    } else if (!IsTransientTxError(e.error)) {
      return core::Fail(e.error);
    }
    if (auto st = retry.Next(e.error); !st) {
      if (retry.End() == core::RetryEnd::kBudget) {
        env_.log("tx retry budget " + core::FormatDuration(budget) + " exhausted after " +
                 std::to_string(retry.Failed()) + " attempt(s); giving up this round");
      }
      return core::Fail(st.error());
    }
  }
}

}  // namespace zelk::miner
