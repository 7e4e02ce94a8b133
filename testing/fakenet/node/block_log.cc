/*
 * Keeps a bounded in-memory history of blocks and transactions and answers lookups by height, hash
 * and account. Record decodes each included transaction into JSON, then stores it under mu_ as one
 * detail text, indexed by hash and by each account involved. Lookups take the same mutex and parse
 * that text again; an account's history entry is the detail with some members erased. Sequence
 * numbers, given in recording order, tie the account lists to the transactions. Once a count or
 * byte limit is passed, DropOldestTx removes the oldest transaction from every index together.
 */
#include "testing/fakenet/node/block_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/chain/any.h"
#include "platform/chain/int.h"
#include "platform/chain/utc_time.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/message.h"
#include "platform/core/parse_number.h"
#include "platform/eth/address.h"
#include "platform/eth/signed_tx.h"
#include "proto/cosmos/evm/vm/v1/tx.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "testing/fakenet/node/node_token_routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Coins of other denominations are left out of the amounts and fees computed below.
constexpr std::string_view kLogDenom = "wei";
constexpr std::string_view kTokenSymbol = "ZELK";
// The members of a transaction's detail that its history entry does not have.
constexpr std::string_view kDetailOnly[] = {"log",          "block_time_unix", "fee_wei",
                                            "gas_used",     "gas_wanted",      "gas_price_wei",
                                            "evm_hash",     "messages",        "transfers"};

// UTC with whole seconds: 0 gives "1970-01-01T00:00:00Z". That form takes 20 characters and a
// terminator, well within the buffer.
std::string LogTime(int64_t unix_seconds) {
  const chain::UtcTime t = chain::UtcFromUnix(unix_seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(t.year), int(t.month),
                int(t.day), int(t.hour), int(t.minute), int(t.second));
  return buf;
}

// The history names the wallet's pages know, by message type URL.
std::string HistoryType(std::string_view type_url) {
  // The views point at string literals, so they stay valid for as long as the static map does.
  static const std::map<std::string_view, std::string_view> kNames = {
      {"/cosmos.bank.v1beta1.MsgSend", "send"},
      {"/cosmos.staking.v1beta1.MsgDelegate", "delegate"},
      {"/cosmos.staking.v1beta1.MsgUndelegate", "undelegate"},
      {"/cosmos.distribution.v1beta1.MsgWithdrawDelegatorReward", "withdraw_rewards"},
      {"/zelk.storage.MsgCreateIntent", "create_intent"},
      {"/zelk.storage.MsgBatchCommit", "batch_commit"},
      {"/zelk.storage.MsgFinalizeDeal", "finalize"},
      {"/zelk.storage.MsgRenewDeal", "renew_deal"},
      {"/zelk.storage.MsgTerminateDeal", "terminate_deal"},
      {"/zelk.storage.MsgSettleDeal", "settle_intent"},
      {"/zelk.storage.MsgTopUpPermanentFund", "permanent_fund_topup"},
      {"/zelk.storage.MsgPutKeyEnvelope", "key_envelope"},
      {"/zelk.storage.MsgRevokeShare", "share_revoked"},
      {"/zelk.storage.MsgRegisterMiner", "register_miner"},
      {"/zelk.storage.MsgDeregisterMiner", "deregister_miner"},
      {"/zelk.storage.MsgAdjustCapacity", "adjust_capacity"},
      {"/zelk.storage.MsgAnnounceProvider", "announce_provider"},
  };
  if (auto it = kNames.find(type_url); it != kNames.end()) return std::string(it->second);
  // Otherwise "msg" and the message name after its "Msg": "/zelk.storage.MsgAppendRecord" is
  // "msgAppendRecord".
  std::string_view name = type_url.substr(type_url.rfind('.') + 1);
  // A URL without a "." arrives here whole, because npos + 1 wraps to 0. A name without "Msg"
  // keeps all its letters: "/x.Foo" gives "msgFoo".
  if (name.starts_with("Msg")) name.remove_prefix(3);
  return "msg" + std::string(name);
}

// DecodeMsg tries this on each payload member to find accounts, so an empty result just means "not
// an account address". The length check comes before the copy because the array has a fixed size.
std::optional<chain::AccAddress> AccountText(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = encoding::AccountBytesFromBech32(value.get<std::string>());
  if (!bytes || bytes->size() != encoding::kAccountAddressLength) return std::nullopt;
  chain::AccAddress a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

// The wei amount of a coin or coin list in the plain form, if it names one.
std::optional<core::BigInt> WeiOf(const json& coins) {
  auto one = [](const json& c) -> std::optional<core::BigInt> {
    if (!c.is_object() || c.value("denom", "") != kLogDenom || !c.contains("amount")) {
      return std::nullopt;
    }
    const json& a = c["amount"];
    auto v = chain::Int::FromString(a.is_string() ? a.get<std::string>() : a.dump());
    return v ? std::optional(v->Big()) : std::nullopt;
  };
  if (coins.is_object()) return one(coins);
  if (!coins.is_array()) return std::nullopt;
  // Stays empty until a wei coin is found, so "no wei here" differs from a zero amount. Wei coins
  // of 5 and 7 next to a coin of another denomination give 12.
  std::optional<core::BigInt> sum;
  for (const json& c : coins) {
    if (auto v = one(c)) sum = sum ? *sum + *v : *v;
  }
  return sum;
}

// One message in the form the history shows. `payload` is kept a JSON object, since Record looks
// up members in it without checking. `parties` may hold repeats and need not name the signer;
// Record adds the signer and removes repeats. `transfer` is filled for a bank send alone, before
// it is known whether the transaction succeeded.
struct DecodedMsg {
  std::string type_url;
  std::string type;
  json payload = json::object();
  std::vector<chain::AccAddress> parties;
  std::optional<json> transfer;
};

// An Ethereum transaction's history form: "evm_transfer" for value alone, "evm_contract_call"
// for a call (a token transfer becomes "evm_token_transfer" once its block's events show it),
// its recipient, value and Ethereum hash.
void DescribeEvmTx(const cosmos::evm::vm::v1::MsgEthereumTx& msg, DecodedMsg& d) {
  // The generic payload is dropped before decoding, so a raw transaction that does not decode
  // keeps the type HistoryType gave it and an empty payload.
  d.payload = json::object();
  auto tx = eth::DecodeSignedTx(msg.Raw);
  if (!tx) return;
  d.type = tx->data.empty() ? "evm_transfer" : "evm_contract_call";
  d.payload["evm_hash"] = "0x" + core::HexEncode(tx->hash);
  d.payload["nonce"] = tx->nonce;
  // A contract creation has no recipient; it then has neither a "to" member nor a party from here.
  if (tx->to) {
    d.payload["to"] = eth::LowerHex(*tx->to);
    chain::AccAddress to{};
    std::copy(tx->to->begin(), tx->to->end(), to.begin());
    d.parties.push_back(to);
  }
  if (!tx->value.is_zero()) {
    const std::string text = core::ToDecimal(tx->value);
    d.payload["amount"] = text;
    d.payload["value"] = text;
    d.payload["token"] = std::string(kTokenSymbol);
  }
}

// The token transfers a block's events name ("token_transfer", platform/chain/fakes/
// fake_evm_keeper.h): {"from", "to", "amount" (whole units), "symbol", "token"}.
std::vector<json> TokenTransfers(const std::vector<chain::Event>& events) {
  std::vector<json> out;
  for (const chain::Event& e : events) {
    if (e.type != "token_transfer") continue;
    // Collected by key so that the order of attributes does not matter; a missing one reads as
    // empty text.
    std::map<std::string, std::string> a;
    for (const auto& attr : e.attributes) a[attr.key] = attr.value;
    auto amount = chain::Int::FromString(a["amount"]);
    // Limited to 32 bits, which makes the uint32_t conversion below lossless.
    auto decimals = core::ParseUint(a["decimals"], 10, 32);
    if (!amount || !decimals) continue;
    out.push_back({{"from", a["from"]},
                   {"to", a["to"]},
                   {"amount", TokenUnits(amount->Big(), uint32_t(*decimals))},
                   {"symbol", a["symbol"]},
                   {"token", a["token"]}});
  }
  return out;
}

DecodedMsg DecodeMsg(const chain::InterfaceRegistry& interfaces, const zelk::wkt::Any& any,
                     const chain::AccAddress& signer) {
  DecodedMsg d;
  d.type_url = any.TypeUrl;
  d.type = HistoryType(any.TypeUrl);
  auto msg = chain::UnpackAny(interfaces, any, chain::kMsgInterface);
  // A message the registry cannot unpack still appears in the history, with its type and an empty
  // payload.
  if (!msg) return d;
  d.payload = json::parse((*msg)->ToJson(proto::JsonStyle::kPlain).dump());
  if (!d.payload.is_object()) d.payload = json::object();
  // Adding "validator" during the loop is sound: the JSON object is a std::map, whose iterators
  // survive insertion, and the new key sorts before "validator_address", so the loop does not
  // reach it.
  for (const auto& [key, value] : d.payload.items()) {
    if (auto a = AccountText(value)) d.parties.push_back(*a);
    if (key == "validator_address" && value.is_string()) d.payload["validator"] = value;
  }
  // A coin such as {"denom": "wei", "amount": "5"} is replaced by the text "5". The bank transfer
  // below reads its amount from this member, so the rewrite has to come first. An amount that
  // names no wei is left as it is.
  if (d.payload.contains("amount")) {
    if (auto wei = WeiOf(d.payload["amount"])) {
      const std::string text = core::ToDecimal(*wei);
      d.payload["amount"] = text;
      d.payload["value"] = text;
      d.payload["token"] = std::string(kTokenSymbol);
    }
  }
  // The Ethereum form replaces the payload built above, while parties already found there are
  // kept.
  if (const auto* evm = dynamic_cast<const cosmos::evm::vm::v1::MsgEthereumTx*>(msg->get())) {
    DescribeEvmTx(*evm, d);
    return d;
  }
  if (d.type_url == "/cosmos.bank.v1beta1.MsgSend") {
    auto to = AccountText(d.payload.value("to_address", json()));
    if (to) {
      d.payload["to"] = HexAccount(*to);
      d.transfer = json{{"from", HexAccount(signer)},
                        {"to", HexAccount(*to)},
                        {"amount", d.payload.value("amount", "0")},
                        {"symbol", std::string(kTokenSymbol)},
                        {"token", std::string(kTokenSymbol)}};
    }
  }
  return d;
}

}  // namespace

std::string HexAccount(const chain::AccAddress& address) {
  return "0x" + core::HexEncode(core::ByteView(address.data(), address.size()));
}

// Works in two phases: every transaction is turned into JSON in local variables, then the results
// are stored under the lock. Blocks have to be recorded in order with no height skipped, because
// Block finds them by position.
void BlockLog::Record(const chain::InterfaceRegistry& interfaces, int64_t height,
                      int64_t time_unix, const std::vector<IncludedTx>& txs) {
  namespace txpb = cosmos::tx::v1beta1;
  LoggedBlock block{height, time_unix, json::array()};
  std::vector<std::pair<std::string, Logged>> made;
  for (const IncludedTx& t : txs) {
    txpb::TxRaw raw;
    txpb::TxBody body;
    txpb::AuthInfo auth;
    // The order matters, as the body and auth bytes come out of `raw`. A transaction that fails
    // any step is still logged, as type "tx" with a zero fee, nonce 0 and no messages.
    const bool decoded = proto::UnmarshalFresh(raw, t.tx_bytes) &&
                         proto::UnmarshalFresh(body, raw.BodyBytes) &&
                         proto::UnmarshalFresh(auth, raw.AuthInfoBytes);
    const chain::AccAddress& signer = t.signer;
    std::vector<DecodedMsg> msgs;
    if (decoded) {
      for (const zelk::wkt::Any& any : body.Messages) {
        msgs.push_back(DecodeMsg(interfaces, any, signer));
      }
    }
    core::BigInt fee(0);
    uint64_t gas_limit = 0;
    uint64_t nonce = 0;
    if (decoded && auth.Fee) {
      gas_limit = auth.Fee->GasLimit;
      for (const auto& c : auth.Fee->Amount) {
        if (c.Denom == kLogDenom && c.Amount) fee = fee + *c.Amount;
      }
    }
    if (decoded && !auth.SignerInfos.empty()) nonce = auth.SignerInfos[0].Sequence;
    // The first message stands for the whole transaction in its type, recipient and payload; the
    // others show only in the detail's "messages" and "transfers" and through their parties.
    const DecodedMsg first = msgs.empty() ? DecodedMsg{} : msgs.front();
    std::string to;
    if (first.payload.contains("to") && first.payload["to"].is_string()) {
      to = first.payload["to"].get<std::string>();
    }
    const bool ok = t.result.code == 0;
    json entry = {{"tx_id", t.hash},
                  {"hash", t.hash},
                  {"type", first.type.empty() ? "tx" : first.type},
                  {"from", HexAccount(signer)},
                  {"to", to},
                  {"payload", first.payload},
                  {"fee", core::ToDecimal(fee)},
                  {"nonce", nonce},
                  {"memo", decoded ? body.Memo : ""},
                  {"created_at_unix", time_unix},
                  {"block_height", height},
                  {"status", ok},
                  {"code", t.result.code}};
    // The detail starts as the entry and gains members. EntryOf later recovers the entry by
    // erasing the names in kDetailOnly, so a member added to the detail alone must be listed there
    // too, or it will show up in account histories.
    json detail = entry;
    json messages = json::array();
    json transfers = json::array();
    // Kept free of repeats, since each party gets one index element per transaction; a repeat
    // would list the transaction twice and inflate the page total.
    std::vector<chain::AccAddress> parties{signer};
    for (const DecodedMsg& m : msgs) {
      messages.push_back({{"type_url", m.type_url}, {"type", m.type}, {"payload", m.payload}});
      if (m.transfer && ok) transfers.push_back(*m.transfer);
      for (const auto& p : m.parties) {
        if (std::find(parties.begin(), parties.end(), p) == parties.end()) parties.push_back(p);
      }
    }
    detail["log"] = t.result.log;
    detail["block_time_unix"] = time_unix;
    detail["fee_wei"] = core::ToDecimal(fee);
    detail["gas_used"] = t.result.gas_used;
    detail["gas_wanted"] = t.result.gas_wanted;
    // Fee divided by the gas limit, not by the gas used, in whole wei: a fee of 1000 with a limit
    // of 300 gives 3. A zero limit gives "0" and avoids the division.
    detail["gas_price_wei"] =
        gas_limit == 0 ? std::string("0") : core::ToDecimal(fee / core::BigInt(int64_t(gas_limit)));
    if (first.payload.contains("evm_hash")) detail["evm_hash"] = first.payload["evm_hash"];
    // A failed transaction moved nothing, so its events are not read, just as its bank transfers
    // are skipped above.
    const std::vector<json> tokens = ok ? TokenTransfers(t.result.events) : std::vector<json>();
    if (!tokens.empty()) {
      // The wallet's history reads a token entry's parties and amount from these members.
      const json& moved = tokens.front();
      // Both objects are changed so that the type in the block's list, taken from `entry`, agrees
      // with the stored detail. Only the first token transfer sets these members; all of them go
      // into "transfers".
      for (json* j : {&entry, &detail}) {
        (*j)["type"] = "evm_token_transfer";
        (*j)["token_from"] = moved["from"];
        (*j)["token_to"] = moved["to"];
        (*j)["token_amount"] = moved["amount"];
        (*j)["token_symbol"] = moved["symbol"];
        (*j)["token_contract"] = moved["token"];
      }
    }
    for (const json& moved : tokens) {
      transfers.push_back(moved);
      // A token's receiver is usually not the transaction's recipient, which is the contract, so
      // both sides are added as parties for the transfer to appear in their histories.
      for (const char* side : {"from", "to"}) {
        auto a = eth::ParseAddress(moved[side].get<std::string>());
        if (!a) continue;
        chain::AccAddress p{};
        std::copy(a->begin(), a->end(), p.begin());
        if (std::find(parties.begin(), parties.end(), p) == parties.end()) parties.push_back(p);
      }
    }
    detail["messages"] = messages;
    detail["transfers"] = transfers;
    block.txs.push_back({{"hash", t.hash}, {"code", t.result.code}, {"type", entry["type"]}});
    // A dump grows its text by doubling: the kept copy holds no more than the text.
    std::string text = detail.dump();
    text.shrink_to_fit();
    // The 0 is a placeholder; the sequence number is given under the lock below.
    made.push_back({t.hash, Logged{0, std::move(text), std::move(parties)}});
  }

  std::lock_guard<std::mutex> lock(mu_);
  // Blocks and transactions are trimmed by separate limits, so a transaction may outlast its block
  // here, or the reverse.
  blocks_.push_back(std::move(block));
  while (blocks_.size() > kept_blocks_) blocks_.pop_front();
  for (auto& [hash, logged] : made) {
    // Numbers only grow and elements are appended, so each account's list is ascending by sequence
    // number; DropOldestTx depends on that.
    logged.seq = next_seq_++;
    for (const auto& p : logged.parties) by_account_[p].push_back({logged.seq, hash});
    order_.push_back(hash);
    tx_bytes_ += logged.detail.size();
    // A hash recorded again replaces its old text, so the old size is taken off: 500 new bytes
    // over 400 old ones add 100. The sizes and parties must be read before the move below.
    if (auto it = txs_.find(hash); it != txs_.end()) tx_bytes_ -= it->second.detail.size();
    txs_.insert_or_assign(hash, std::move(logged));
  }
  // The size test on the byte limit keeps the newest transaction even when its text alone exceeds
  // kept_bytes_.
  while (order_.size() > kept_txs_ || (order_.size() > 1 && tx_bytes_ > kept_bytes_)) {
    DropOldestTx();
  }
}

// Needs mu_ held and order_ not empty; Record's loop provides both.
void BlockLog::DropOldestTx() {
  auto it = txs_.find(order_.front());
  // A hash recorded twice stands twice in order_. The first removal takes the transaction, and the
  // second finds nothing and only drops the leftover element.
  if (it != txs_.end()) {
    for (const auto& p : it->second.parties) {
      auto list = by_account_.find(p);
      if (list == by_account_.end()) continue;
      // With the list ascending, everything up to this sequence number is at the front, so no
      // search through the list is needed.
      while (!list->second.empty() && list->second.front().first <= it->second.seq) {
        list->second.pop_front();
      }
      if (list->second.empty()) by_account_.erase(list);
    }
    tx_bytes_ -= it->second.detail.size();
    txs_.erase(it);
  }
  order_.pop_front();
}

json BlockLog::EntryOf(const Logged& logged) {
  json entry = json::parse(logged.detail);
  for (std::string_view key : kDetailOnly) entry.erase(std::string(key));
  return entry;
}

json BlockLog::BlockJson(const LoggedBlock& b) {
  return {{"height", b.height},
          {"time_unix", b.time_unix},
          {"time", LogTime(b.time_unix)},
          {"num_txs", b.txs.size()},
          {"txs", b.txs}};
}

std::optional<json> BlockLog::Block(int64_t height) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Besides rejecting unknown heights, this keeps the subtraction below from going negative and
  // wrapping to a huge index.
  if (blocks_.empty() || height < blocks_.front().height || height > blocks_.back().height) {
    return std::nullopt;
  }
  // Heights are consecutive from the first kept block.
  const LoggedBlock& b = blocks_[size_t(height - blocks_.front().height)];
  // Should the heights ever have a gap, the answer is nothing instead of another height's block.
  if (b.height != height) return std::nullopt;
  return BlockJson(b);
}

std::optional<json> BlockLog::Latest() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (blocks_.empty()) return std::nullopt;
  return BlockJson(blocks_.back());
}

std::optional<json> BlockLog::Tx(std::string_view hash) const {
  // Brings the hash to the form of the keys, upper case without a prefix: "0xab12" is looked up as
  // "AB12". Hashes given to Record must therefore be upper case to be found.
  std::string upper(hash);
  if (upper.starts_with("0x") || upper.starts_with("0X")) upper = upper.substr(2);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lock(mu_);
  auto it = txs_.find(upper);
  if (it == txs_.end()) return std::nullopt;
  return json::parse(it->second.detail);
}

BlockLog::Page BlockLog::AccountTxs(const chain::AccAddress& account, size_t offset,
                                    size_t limit) const {
  Page page;
  std::lock_guard<std::mutex> lock(mu_);
  auto list = by_account_.find(account);
  if (list == by_account_.end()) return page;
  page.total = list->second.size();
  size_t skipped = 0;
  // Walks from the newest element back. With ten transactions, offset 2 and limit 3 return the
  // eighth, seventh and sixth, while the total stays 10; a limit of 0 returns the total alone.
  for (auto it = list->second.rbegin(); it != list->second.rend() && page.entries.size() < limit;
       ++it) {
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    auto tx = txs_.find(it->second);
    if (tx != txs_.end()) page.entries.push_back(EntryOf(tx->second));
  }
  return page;
}

}  // namespace zelk::fakenet
