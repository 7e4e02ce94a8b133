/*
 * Signs the miner's messages into transactions and gets them onto the chain through the gateway. A
 * submission settles the gas price, takes the account's turn, and then repeats SubmitOnce, which
 * finds the account state, signs, broadcasts and judges the answer. Two pieces of state link the
 * attempts: kept_, the account number and next sequence after a broadcast that was taken, and
 * resend, the bytes of a broadcast whose fate is unknown. WaitForInclusion and Locate ask
 * afterwards what became of a transaction. With chain_ set, gas price and account state come from
 * the node, without falling back to the gateway.
 */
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
#include "platform/http/cancel_token.h"
#include "platform/http/status_text.h"
#include "platform/proto/message.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"

namespace zelk::miner {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kAccountQueryPath = "/cosmos.auth.v1beta1.Query/Account";
// Bounds the lookups of a single transaction; Locate spreads one such span over its two requests.
constexpr std::chrono::seconds kResultLogTimeout{5};
// Transactions carrying one of these take the account's next submission turn first.
constexpr std::string_view kProofTypeURL = "/zelk.storage.MsgSubmitProof";
// SubmitWithTerms uses these defaults for each policy value that is zero or negative.
constexpr nanoseconds kDefaultRetryBase = seconds(1);
constexpr nanoseconds kDefaultRetryCap = seconds(16);
constexpr nanoseconds kDefaultRetryBudget = seconds(90);
// A submission with a time to land by retries at this pace; its time bounds the attempts.
constexpr nanoseconds kPromptRetryBase = std::chrono::milliseconds(250);
constexpr nanoseconds kPromptRetryCap = seconds(1);
constexpr int kMaxPromptAttempts = 12;
// Each attempt of such a submission has half the time left for its account read and broadcast
// (at least this long): a broadcast left unanswered (its connection lost, the request held up)
// goes again as the same bytes while there is time, instead of holding the whole of it.
constexpr nanoseconds kPromptAttemptLeast = seconds(2);
// No inclusion wait at all.
constexpr auto kNoWait = std::chrono::steady_clock::time_point::min();

// The encoding configuration, built once for the process: it only reads after that.
const EncodingConfig& Encoding() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed registration stops the process here, and since New calls this, that happens before a
  // client exists.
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
  // The integer division drops the rest after half a second is added: 2.4 s becomes 2.9 s and
  // gives 2 s, while 2.5 s becomes 3.0 s and gives 3 s.
  return seconds((d + std::chrono::milliseconds(500)) / seconds(1));
}

// The account number and sequence of an unpacked account record.
core::Result<AccountState> StateOf(const proto::Message& account) {
  if (auto* base = dynamic_cast<const cosmos::auth::v1beta1::BaseAccount*>(&account)) {
    return AccountState{base->AccountNumber, base->Sequence};
  }
  if (auto* mod = dynamic_cast<const cosmos::auth::v1beta1::ModuleAccount*>(&account)) {
    // A module account without its inner record reads as account number 0 and sequence 0.
    if (!mod->BaseAccount) return AccountState{};
    return AccountState{mod->BaseAccount->AccountNumber, mod->BaseAccount->Sequence};
  }
  return core::Fail("account record carries no account number and sequence");
}

}  // namespace

// Estimates the gas of a batch from its message count and payload size. Two messages with 1,000
// bytes together need 300,000 + 36,000 + 250,000 = 586,000, before the limit of kMaxBatchGas is
// applied. Type URLs are not counted as bytes.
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
  // The right length is not enough: secp256k1 does not accept every 32-byte number as a key, so
  // this step can refuse one too.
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

// public_key_ is derived from the member key_, because the parameter has been moved from by then.
// This relies on key_ being declared before public_key_ in the class, as members are initialised
// in declaration order.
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
  // Callers pass a path that starts with "/"; New has stripped the trailing slashes of the
  // gateway, so the two join with exactly one.
  req.url = gateway_ + req.url;
  return env_.http->Do(req, cancel);
}

void HttpTxClient::SetGasPrice(uint64_t price) {
  // A maximum of 0 means no limit. With a maximum of 20, a price of 30 is logged and stored as 20,
  // while a price of 20 is stored without a word.
  if (max_gas_price_ != 0 && max_gas_price_ < price) {
    const std::string cap = std::to_string(max_gas_price_);
    env_.log("gas price " + std::to_string(price) + " wei/gas exceeds -max-gas-price " + cap +
             "; using " + cap + " (transactions priced below the chain minimum will be rejected)");
    price = max_gas_price_;
  }
  gas_price_.store(price);
}

// The two sources treat failure differently. A node that gives no positive price resets the stored
// price to 0, whereas a gateway that gives none leaves the earlier price in force.
void HttpTxClient::RefreshGasPrice(const http::CancelToken& cancel) {
  if (chain_ != nullptr) {
    auto price = chain_->MinGasPriceWei(cancel);
    if (price && *price != 0) {
      SetGasPrice(*price);
      return;
    }
    WarnChainFallback("fee market", price ? core::Error::New("fee-market params carry no minimum gas price")
                                          : price.error());
    // Zero marks the price as unknown: the next paid submission asks the node again, and refuses
    // to sign if there is still no price.
    gas_price_.store(0);
    return;
  }
  auto reply = Call(cancel, {.method = "GET", .url = "/fee-market"});
  if (!reply || reply->status != 200) return;
  if (auto fee = DecodeBaseFeeWei(reply->body)) SetGasPrice(*fee);
}

void HttpTxClient::WarnChainFallback(const std::string& key, const core::Error& err) {
  core::MutexLock lock(fallback_mu_);
  // emplace reports false when the key is already there, so each kind of failed query is logged
  // once in the client's life, however often it recurs.
  if (!fallback_warned_.emplace(key, true).second) return;
  env_.log("WARN: " + key + ": node query failed (" + err.Text() +
           "); gateway fallback is disabled by -chain-rpc");
}

// Reads the account's number and sequence from the gateway, or from the node when chain_ is set.
// The node's answer is unpacked in layers: the query response, then the record type named by its
// type URL, then that record's bytes, from which StateOf takes the two numbers. A failed node
// query is returned as an error and does not lead to a gateway request.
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

// Gives an empty text whenever the log cannot be had, so a failed lookup does not hide the
// rejection being reported. The log comes from outside and passes through OutsideText before it
// reaches an error message.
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

// The pool is asked before the result, and the order matters: a transaction that moves into a
// block between the two requests is found by the second. Asked the other way round, it could be
// missed by both and wrongly reported as gone. Statuses other than those expected are errors, so a
// gateway fault is not taken for an answer about the transaction.
core::Result<TxWhereabouts> HttpTxClient::Locate(const http::CancelToken& cancel,
                                                 const std::string& hash) {
  if (hash.empty()) return core::Fail("tx lookup: no transaction hash");
  const http::CancelToken bounded = cancel.WithTimeout(kResultLogTimeout);
  ASSIGN_OR_RETURN(http::Response pool,
                   Call(bounded, {.method = "GET", .url = "/mempool/txs/" + hash}));
  if (pool.status != 200) {
    return core::Fail("tx lookup: HTTP " + std::to_string(pool.status));
  }
  ASSIGN_OR_RETURN(const bool waiting, DecodePoolAnswer(pool.body));
  if (waiting) return TxWhereabouts::kInPool;
  ASSIGN_OR_RETURN(http::Response result,
                   Call(bounded, {.method = "GET", .url = "/txs/" + hash + "/result"}));
  if (result.status != 200 && result.status != 404) {
    return core::Fail("tx lookup: HTTP " + std::to_string(result.status));
  }
  // Unknown, or a refusal the gateway keeps without a block: nothing of it ran.
  if (result.status == 404 || !DecodeResultHeight(result.body)) {
    // The sequence kept after this transaction would now leave a gap that the chain does not fill.
    // Only a flag is set here, since Locate does not hold the submission turn under which kept_ is
    // used; SigningState acts on it.
    forget_kept_.store(true);
    return TxWhereabouts::kGone;
  }
  ASSIGN_OR_RETURN(const uint32_t code, DecodeResultCode(result.body));
  return code == 0 ? TxWhereabouts::kLanded : TxWhereabouts::kFailedInBlock;
}

// Polls until the account's sequence has passed the one signed with, or a block height is known
// for the hash. Signed with sequence 7, it is done once the account reads 8 or more. True does not
// mean that the messages succeeded, because a transaction that failed in its block also has a
// height. False means that the time ran out or the wait was cut off.
bool HttpTxClient::WaitForInclusion(const http::CancelToken& cancel, uint64_t sequence,
                                    const std::string& hash,
                                    std::chrono::steady_clock::time_point until) {
  const core::Backoff polls{.initial = kInclusionPoll, .cap = kInclusionPollMost};
  int failed_reads = 0;  // in a row
  while (env_.now() < until) {
    auto state = ReadAccountState(cancel);
    // The sequence is tested first, which spares the second request when it has already moved.
    if (state && state->sequence > sequence) return true;
    if (ResultHeight(cancel, hash)) {
      // The block ran it, but its ante may have left the sequence where it was: read it anew.
      kept_.reset();
      return true;
    }
    // Counts failures in a row, which feed the choice of the next pause; one good read starts the
    // count again.
    failed_reads = state ? 0 : failed_reads + 1;
    const auto now = env_.now();
    if (now >= until) break;
    // Rounding up keeps a remainder below one millisecond from becoming a wait of zero, which
    // would make the loop spin until the end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const auto pause =
        std::chrono::duration_cast<std::chrono::milliseconds>(polls.Delay(failed_reads + 1));
    if (!env_.wait(cancel, std::min(pause, left))) return false;
  }
  env_.log("tx not included within the wait window; next submission may race it");
  return false;
}

// Chooses the account state to sign with. Without a read, the kept state is used as it is and the
// node is not asked; with a read, the kept state serves as a fallback when the node fails, and as
// a lower bound for the sequence.
core::Result<AccountState> HttpTxClient::SigningState(const http::CancelToken& cancel, bool read) {
  // exchange clears the flag in the same step that reads it, so one report from Locate drops the
  // kept state once.
  if (forget_kept_.exchange(false)) kept_.reset();
  if (!read && kept_) return *kept_;
  auto account = ReadAccountState(cancel);
  if (!account) {
    // The sequence after the last transaction taken, while the node is slow to answer.
    if (kept_) return *kept_;
    return account;
  }
  // If the last accepted transaction used sequence 7, the kept value is 8, while the node may
  // still answer 7 until a block runs it. Signing with 7 again would clash with our own waiting
  // transaction. The account numbers must agree, otherwise the kept sequence belongs to a
  // different record.
  if (kept_ && kept_->account_number == account->account_number &&
      kept_->sequence > account->sequence) {
    account->sequence = kept_->sequence;  // a transaction of ours still waits in the pool
  }
  return account;
}

HttpTxClient::Attempt HttpTxClient::Taken(
    const http::CancelToken& cancel, const Signed& s, const std::string& hash,
    std::optional<std::chrono::steady_clock::time_point> until) {
  // Stored before the wait, so the next submission continues with the following sequence even when
  // inclusion is not confirmed in time. WaitForInclusion may clear it again.
  kept_ = AccountState{s.account.account_number, s.account.sequence + 1};
  Attempt ok{hash, std::nullopt};
  // The usual window at most, however far off the time to land by is.
  const auto window = env_.now() + kInclusionWindow;
  // Without a time given, the end is the usual window. kNoWait is the smallest time point, so it
  // wins the minimum and the wait below is skipped.
  const auto end = std::min(until.value_or(window), window);
  if (end != kNoWait) {
    ok.inclusion_confirmed = WaitForInclusion(cancel, s.account.sequence, hash, end);
  }
  return ok;
}

// Makes one attempt: it signs a new transaction, or sends the bytes in resend again when there are
// any. On return, resend still holds the bytes if the broadcast may have gone through, and is
// empty once an answer has settled the matter. The token named requests limits the account read
// and the broadcast; the wider cancel covers the lookups after them, which may outlast the
// attempt's own share of time.
HttpTxClient::Attempt HttpTxClient::SubmitOnce(
    const http::CancelToken& cancel, const http::CancelToken& requests, uint64_t gas_limit,
    std::optional<FeeCoin> fee, const std::vector<TxMessage>& msgs, std::optional<Signed>& resend,
    bool read_account, std::optional<std::chrono::steady_clock::time_point> until) {
  auto fail = [](core::Error e, std::string hash = "") {
    return Attempt{std::move(hash), AttemptError{std::move(e), std::nullopt}};
  };
  const bool again = resend.has_value();
  if (!again) {
    auto account = SigningState(requests, read_account);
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
    // The signed document covers the chain id and the account number, so the signature holds for
    // this chain and this account only; neither is part of the broadcast body.
    auto sign_doc = EncodeSignDoc(*parts, chain_id_, account->account_number);
    if (!sign_doc) return fail(sign_doc.error());
    const eth::Signature sig = SignDirect(key_, *sign_doc);
    auto signed_raw = EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});

    const nlohmann::json body = {{"tx_bytes", core::Base64Encode(*tx_bytes)},
                                 {"signature", core::Base64Encode(sig)},
                                 {"public_key", core::Base64Encode(public_key_)}};
    // Everything a repeat needs is stored together: the account state signed with, the exact body,
    // and both hashes. If the signed form could not be encoded, its hash stays empty and the
    // broadcast still goes out.
    resend = Signed{*account, body.dump(), signed_raw ? TxHashHex(*signed_raw) : "",
                    TxHashHex(*tx_bytes)};
  }
  // A copy: `resend` is let go below, as the answer says.
  const Signed s = *resend;
  http::Request req{.method = "POST", .url = "/tx/broadcast", .body = s.body};
  req.header.Set("Content-Type", "application/json");
  auto reply = Call(requests, std::move(req));
  // Unanswered: the broadcast may have reached the pool, and goes again as it is.
  if (!reply) return fail(reply.error());
  if (reply->status != 200) {
    const std::string words = core::OutsideText(reply->body, core::kOutsideReasonBytes);
    // A refusal of the request (4xx) took nothing; a gateway's own failure (5xx) may have
    // passed it on.
    if (reply->status < 500) resend.reset();
    return fail(core::Error::New("broadcast: HTTP " + std::to_string(reply->status) + ": " + words),
                s.hash);
  }
  auto answer = DecodeBroadcastAnswer(reply->body);
  // An unreadable answer does not tell whether the broadcast was taken, so resend keeps its bytes
  // here.
  if (!answer) return fail(answer.error());
  // From here on the answer is known, so a later attempt signs a new transaction, with the
  // sequence and gas limit valid by then.
  resend.reset();
  // A transaction reported as already in the pool counts as taken, which also covers a repeat
  // whose first broadcast arrived although its answer was lost.
  if (answer->code == 0 || answer->code == kCodeTxInPool) {
    return Taken(cancel, s, answer->txhash.empty() ? s.hash : answer->txhash, until);
  }
  // The log is fetched under cancel rather than requests, so it can still be read when the
  // attempt's own time is nearly used up.
  BroadcastRejection r{answer->txhash, answer->code, BroadcastResultLog(cancel, answer->txhash)};
  AttemptError e{r.ToError(), r};
  if (IsSequenceMismatch(e)) {
    // The first broadcast of these bytes may have landed and moved the sequence past them. The
    // gateway names a transaction by the hash of the signed bytes or of the bytes as sent.
    if (again) {
      for (const std::string& h : {s.hash, s.sent_hash}) {
        if (!h.empty() && ResultHeight(cancel, h)) {
          // The earlier broadcast did reach a block, so the mismatch is the mark of its having
          // run: the attempt counts as confirmed, and the sequence moves on as in Taken.
          kept_ = AccountState{s.account.account_number, s.account.sequence + 1};
          return Attempt{h, std::nullopt, true};
        }
      }
    }
  }
  return Attempt{"", std::move(e)};
}

core::Result<SubmittedTx> HttpTxClient::Submit(const http::CancelToken& cancel,
                                               const std::vector<TxMessage>& msgs) {
  // A gas limit of 0 leaves the choice to SubmitWithTerms, and false means that the fee is paid.
  return SubmitMaybeFree(cancel, 0, false, msgs);
}

core::Result<SubmittedTx> HttpTxClient::SubmitMaybeFree(const http::CancelToken& cancel,
                                                        uint64_t gas_limit, bool fee_free,
                                                        const std::vector<TxMessage>& msgs) {
  return SubmitWithTerms(cancel, gas_limit, fee_free, msgs, SubmitTerms{});
}

// Runs a submission from the price check to its final result. Each pass of the loop makes one
// attempt and then sorts its error: a sequence mismatch, a lack of gas or a passing fault leads to
// another pass, while other errors are returned at once.
core::Result<SubmittedTx> HttpTxClient::SubmitWithTerms(const http::CancelToken& cancel,
                                                        uint64_t gas_limit, bool fee_free,
                                                        const std::vector<TxMessage>& msgs,
                                                        const SubmitTerms& terms) {
  // This comes before the turn is taken, so a slow price query does not hold up other submissions.
  // Fee-free transactions need no price and skip it.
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
  // The turn is held until this method returns, through retries and the inclusion wait as well.
  // The sequence logic rests on that: two submissions signing at the same time would pick the same
  // sequence. The state in kept_ and cool_until_ is used under it.
  const SubmissionTurn::Held turn = turn_.Take(proofs);
  if (const auto now = env_.now(); now < cool_until_) {
    return core::Fail(core::Error::OfKind(
        kSubmitCoolingDown, "cooling down after a sequence mismatch: " +
                                core::FormatDuration(RoundToSeconds(cool_until_ - now)) + " left"));
  }
  // A limit from the caller comes first; otherwise several messages get the batch estimate and a
  // single one gets the configured gas_.
  uint64_t g = gas_limit != 0 ? gas_limit : (msgs.size() > 1 ? ProofBatchGas(msgs) : gas_);
  const bool bounded = terms.land_by.has_value();
  // What is left until the time to land by (at least a nanosecond: a budget of 0 has no end).
  const nanoseconds left =
      bounded ? std::max<nanoseconds>(*terms.land_by - env_.now(), nanoseconds(1)) : nanoseconds(0);
  nanoseconds base = retry_base_ > nanoseconds(0) ? retry_base_ : kDefaultRetryBase;
  nanoseconds cap = retry_cap_ > nanoseconds(0) ? retry_cap_ : kDefaultRetryCap;
  nanoseconds budget = retry_budget_ > nanoseconds(0) ? retry_budget_ : kDefaultRetryBudget;
  if (bounded) {
    base = kPromptRetryBase;
    cap = kPromptRetryCap;
    budget = std::min(left, budget);
  }
  // Every request of a bounded submission ends by its time.
  const http::CancelToken calls = bounded ? cancel.WithTimeout(left) : cancel;
  std::optional<std::chrono::steady_clock::time_point> until;
  if (bounded) until = *terms.land_by;
  // Not awaiting inclusion overrides the time to land by, which then limits only the requests and
  // retries.
  if (!terms.await_inclusion) until = kNoWait;
  // With the default policy the pauses double from 1 s through 2, 4 and 8 up to 16 s, before
  // jitter; a bounded submission goes from 250 ms through 500 ms to 1 s. Sleeping under calls lets
  // a cancelled or expired submission end its pause early.
  core::Retrier retry(
      {.backoff = {.initial = base, .growth = core::Backoff::Growth::kDoubling, .cap = cap},
       .max_attempts = bounded ? kMaxPromptAttempts : kMaxTxAttempts,
       .budget = budget},
      {.sleep = [&](nanoseconds d) { return env_.wait(calls, Millis(d)); },
       .now = env_.now,
       .jitter = env_.jitter});
  int mismatches = 0, escalations = 0;
  std::optional<Signed> resend;
  for (int i = 0;; ++i) {
    std::optional<FeeCoin> fee;
    // Worked out anew on each pass, since g may have grown. The product is taken in big integers
    // because two 64-bit factors can exceed 64 bits. When resend holds bytes, the fee inside them
    // stays as it was signed.
    if (!fee_free) fee = FeeCoin{denom_, core::BigInt(g) * core::BigInt(gas_price_.load())};
    http::CancelToken requests = calls;
    if (bounded) {
      // With 10 s left the attempt gets 5 s; with 3 s left it gets 2 s instead of 1.5 s. Being
      // derived from calls, it still cannot run past the time to land by.
      requests = calls.WithTimeout(std::max<nanoseconds>((*terms.land_by - env_.now()) / 2,
                                                         kPromptAttemptLeast));
    }
    // A bounded submission signs from the kept state if there is one, which saves a request; after
    // a mismatch that state is gone and the account is read.
    Attempt a = SubmitOnce(calls, requests, g, std::move(fee), msgs, resend,
                           /*read_account=*/!bounded, until);
    if (!a.error) {
      if (!a.inclusion_confirmed && terms.await_inclusion) {
        env_.log("tx " + a.hash + " submitted, inclusion not confirmed");
      }
      return SubmittedTx{a.hash, a.inclusion_confirmed};
    }
    const AttemptError& e = *a.error;
    // The attempt's own end, with time left for another.
    const bool cut_short = bounded && e.error.Is(http::kDeadlineExceeded) && !calls.Done();
    env_.log("tx attempt " + std::to_string(i + 1) + " failed: " + e.error.Text());
    if (e.error.Text().find("tx already seen") != std::string::npos) {
      // The gateway holds the transaction already; whether it lands is not known.
      env_.log("tx " + a.hash + " submitted, inclusion not confirmed");
      return SubmittedTx{a.hash, false};
    }
    if (IsSequenceMismatch(e)) {
      kept_.reset();  // the next attempt reads the account
      // Mismatches are counted over the whole submission, not in a row. The first may come from a
      // stale sequence and gets another try with a fresh read; the second starts the cool-down,
      // during which later submissions are turned away before they sign.
      if (++mismatches >= 2) {
        cool_until_ = env_.now() + kSequenceCoolDown;
        env_.log("sequence mismatch twice; backing off for " +
                 core::FormatDuration(kSequenceCoolDown) + " so the pool can drain");
        return core::Fail(e.error);
      }
    } else if (IsOutOfGasReport(e) && gas_limit != 0 && escalations < 2 && g < kMaxBatchGas) {
      // Doubles the limit at most twice and never beyond kMaxBatchGas: 400,000 becomes 800,000 and
      // then 1,600,000 if the maximum allows. This applies only to a limit the caller gave;
      // otherwise the error is judged by the next branch.
      const uint64_t next = g * 2 < kMaxBatchGas ? g * 2 : kMaxBatchGas;
      env_.log("batch ran out of gas at limit " + std::to_string(g) + "; retrying with " +
               std::to_string(next));
      g = next;
      ++escalations;
    } else if (!cut_short && !IsTransientTxError(e.error)) {
      return core::Fail(e.error);
    }
    // Every kind of repeat passes through here, so mismatches, larger gas limits and passing
    // faults share one count of attempts and one budget. A failure here ends the submission, and
    // the log line is written only when the budget was the cause.
    if (auto st = retry.Next(e.error); !st) {
      if (retry.End() == core::RetryEnd::kBudget) {
        env_.log(bounded ? "tx deadline passed after " + std::to_string(retry.Failed()) +
                               " attempt(s); giving up this round"
                         : "tx retry budget " + core::FormatDuration(budget) + " exhausted after " +
                               std::to_string(retry.Failed()) + " attempt(s); giving up this round");
      }
      return core::Fail(st.error());
    }
  }
}

}  // namespace zelk::miner
