/*
 * Pays a fixed amount from one account to claimants, each address under its own quota. The
 * constructor draws the key and derives the address, Fund has to put that address in the genesis
 * before the node starts, and Claim builds, signs and submits the payment. Claim holds one mutex
 * from the quota check to the submit, so concurrent claims neither overrun the quota nor come
 * between reading the account sequence and using it.
 */
#include "testing/fakenet/node/node_faucet.h"

#include <algorithm>

#include <openssl/rand.h>

#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/coins.h"
#include "platform/chain/int.h"
#include "platform/core/check.h"
#include "platform/core/json_reader.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "testing/fakenet/node/block_log.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

constexpr std::string_view kFaucetDenom = "wei";
constexpr std::string_view kFaucetMemo = "zelk-faucet";
constexpr uint64_t kFaucetGas = 200'000;

// Draws again until FromBytes takes the bytes, since not every 32-byte value is a private key:
// zero and values from the curve order up are not.
eth::PrivateKey FreshKey() {
  for (;;) {
    std::array<uint8_t, 32> secret{};
    ZELK_CHECK(RAND_bytes(secret.data(), int(secret.size())) == 1);
    auto key = eth::PrivateKey::FromBytes(secret);
    std::fill(secret.begin(), secret.end(), 0);
    if (key) return *key;
  }
}

// Wei as whole OST: 18 decimals, trailing zeros of the fraction dropped.
std::string OstText(const core::BigInt& wei) {
  std::string digits = core::ToDecimal(wei);
  // Padding to 19 digits leaves at least one digit before the point: 5 wei becomes
  // "0.000000000000000005", and 1500000000000000000 wei becomes "1.5".
  if (digits.size() <= 18) digits.insert(0, 19 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - 18);
  std::string fraction = digits.substr(digits.size() - 18);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace

NodeFaucet::NodeFaucet(FaucetOptions options) : options_(std::move(options)), key_(FreshKey()) {
  const eth::Address a = eth::AddressOf(key_);
  std::copy(a.begin(), a.end(), address_.begin());
}

// Appends without looking for an earlier entry, so call it once for each genesis.
void NodeFaucet::Fund(NodeGenesis& genesis) const {
  auto funds = chain::Int::FromBigInt(options_.funds_wei);
  ZELK_CHECK(funds.has_value());
  auto coins = chain::Coins::Of(kFaucetDenom, *funds);
  ZELK_CHECK(coins.has_value());
  genesis.accounts.push_back({address_, *coins});
}

FakeReply NodeFaucet::Claim(ChainNode& node, const FakeRequest& request, int64_t now_unix) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
  auto field = doc->find("address");
  auto to = field != doc->end() && field->is_string()
                ? ParseAccountAddress(field->get<std::string>())
                : core::Result<chain::AccAddress>(core::Fail("no address"));
  if (!to) return ErrorReply(400, "invalid address");

  std::lock_guard<std::mutex> lock(mu_);
  if (!claims_.contains(*to) && claims_.size() >= options_.max_tracked) {
    // Dropping an ended window loses nothing, because the next claim of that address would reset
    // it anyway. The sweep runs only when a new address meets a full book, so known addresses
    // never pay for it.
    std::erase_if(claims_, [&](const auto& entry) {
      return now_unix - entry.second.window_start >= options_.window_seconds;
    });
    if (claims_.size() >= options_.max_tracked) return ErrorReply(503, "faucet is busy");
  }
  Claims& claims = claims_[*to];
  // A new entry has window_start 0, which any present-day clock puts long past, so its window
  // opens now. Windows run from a claim, not from midnight: one opened at 1700000000 with 86400
  // seconds ends at 1700086400.
  if (now_unix - claims.window_start >= options_.window_seconds) claims = {now_unix, 0};
  const int64_t next_claim_at = claims.window_start + options_.window_seconds;
  if (claims.used >= options_.claims_per_window) {
    return JsonReply(429, {{"error", "faucet quota reached"}, {"next_claim_at", next_claim_at}});
  }
  auto account = node.NextAccount(address_);
  if (!account) return ErrorReply(502, "faucet account is not on the chain");

  cosmos::bank::v1beta1::MsgSend send;
  send.FromAddress = encoding::AccountAddressToBech32(address_);
  send.ToAddress = encoding::AccountAddressToBech32(*to);
  auto amount = chain::Int::FromBigInt(options_.amount_wei);
  if (!amount) return ErrorReply(502, amount.error().Text());
  auto coins = chain::Coins::Of(kFaucetDenom, *amount);
  if (!coins) return ErrorReply(502, coins.error().Text());
  send.Amount = chain::CoinsToProto(*coins);
  auto packed = chain::PackAny(send);
  if (!packed) return ErrorReply(502, packed.error().Text());
  miner::UnsignedTx tx;
  tx.messages.push_back({packed->TypeUrl, packed->Value});
  tx.memo = std::string(kFaucetMemo);
  tx.public_key = key_.ToPublicKey().Compressed();
  tx.sequence = account->sequence;
  tx.gas_limit = kFaucetGas;
  auto parts = miner::EncodeUnsignedTx(tx);
  if (!parts) return ErrorReply(502, parts.error().Text());
  // The signature covers these exact bytes with the chain id and account number, so the same
  // `parts` must go into the raw transaction below.
  auto sign_doc = miner::EncodeSignDoc(*parts, node.ChainId(), account->account_number);
  if (!sign_doc) return ErrorReply(502, sign_doc.error().Text());
  const eth::Signature sig = miner::SignDirect(key_, *sign_doc);
  auto raw = miner::EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});
  if (!raw) return ErrorReply(502, raw.error().Text());
  const SubmitAnswer answer = node.Submit(*raw);
  if (answer.code != 0) return ErrorReply(502, "faucet payment refused: " + answer.log);
  // Counted only once the node has taken the payment: each error return above leaves the claim
  // unused, though the window stays open. The reply's claims_left relies on this coming first.
  ++claims.used;
  return JsonReply(200, {{"address", HexAccount(*to)},
                         {"txhash", answer.hash},
                         {"amount_wei", core::ToDecimal(options_.amount_wei)},
                         {"ost_amount", OstText(options_.amount_wei)},
                         {"denom", std::string(kFaucetDenom)},
                         {"next_claim_at", next_claim_at},
                         {"claims_left", options_.claims_per_window - claims.used}});
}

}  // namespace zelk::fakenet
