/*
 * Builds unsigned Cosmos transactions from JSON requests and applies the bank transfers of a
 * broadcast one to a ChainState. Both builders take the same path: a scripted answer if one is
 * queued, else the request's messages are encoded, an Envelope is filled from the account and the
 * request, and EncodeEnvelope turns it into the transaction and the document to sign. The exec
 * builder first wraps the messages in one MsgExec. Builders read the chain through ChainReads and
 * change nothing but their script queue; ApplyTransfers is the part that writes balances and
 * accounts.
 */
#include "testing/fakenet/tx_build.h"

#include <deque>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "config/address_conversion.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/parse_number.h"
#include "platform/core/strconv.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "proto/cosmos/staking/v1beta1/tx.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
namespace txpb = cosmos::tx::v1beta1;

// Used when the request asks for no gas and ChainReads::default_gas is 0 too.
constexpr uint64_t kDefaultBuildGas = 200'000;
constexpr std::string_view kPubKeyTypeURL = "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey";
constexpr std::string_view kMsgExecTypeURL = "/cosmos.authz.v1beta1.MsgExec";
// Shared by the factory table and ApplyTransfers, so the type a client can build is the one whose
// transfers are applied.
constexpr std::string_view kMsgSendTypeURL = "/cosmos.bank.v1beta1.MsgSend";

// The messages a gateway builds from their JSON form.
std::unique_ptr<proto::Message> NewMessage(std::string_view type_url) {
  using Factory = std::function<std::unique_ptr<proto::Message>()>;
  // A type missing from this table is refused as unknown, so a new message needs an entry here
  // before it can be built. MsgExec is absent, so a request cannot nest one exec inside another.
  // The transparent std::less<> lets find take the string_view without making a string.
  static const std::map<std::string, Factory, std::less<>> kTypes = {
      {"/zelk.storage.MsgCreateIntent", [] { return std::make_unique<storage::MsgCreateIntent>(); }},
      {"/zelk.storage.MsgBatchCommit", [] { return std::make_unique<storage::MsgBatchCommit>(); }},
      {"/zelk.storage.MsgFinalizeDeal", [] { return std::make_unique<storage::MsgFinalizeDeal>(); }},
      {"/zelk.storage.MsgPutKeyEnvelope", [] { return std::make_unique<storage::MsgPutKeyEnvelope>(); }},
      {"/zelk.storage.MsgTransferIntent", [] { return std::make_unique<storage::MsgTransferIntent>(); }},
      {"/zelk.storage.MsgTransferIntentWithSig",
       [] { return std::make_unique<storage::MsgTransferIntentWithSig>(); }},
      {"/zelk.storage.MsgRevokeShare", [] { return std::make_unique<storage::MsgRevokeShare>(); }},
      {"/zelk.storage.MsgCreateUploadSession",
       [] { return std::make_unique<storage::MsgCreateUploadSession>(); }},
      {"/zelk.storage.MsgCloseUploadSession",
       [] { return std::make_unique<storage::MsgCloseUploadSession>(); }},
      {"/zelk.storage.MsgReassignShards", [] { return std::make_unique<storage::MsgReassignShards>(); }},
      {"/zelk.storage.MsgAppendRecord", [] { return std::make_unique<storage::MsgAppendRecord>(); }},
      {"/zelk.storage.MsgCreateCollection",
       [] { return std::make_unique<storage::MsgCreateCollection>(); }},
      {"/cosmos.staking.v1beta1.MsgUndelegate",
       [] { return std::make_unique<cosmos::staking::v1beta1::MsgUndelegate>(); }},
      {std::string(kMsgSendTypeURL), [] { return std::make_unique<cosmos::bank::v1beta1::MsgSend>(); }},
  };
  auto it = kTypes.find(type_url);
  return it == kTypes.end() ? nullptr : it->second();
}

// A missing key and a value of another type both read as empty text, so callers need one test for
// the two. A fee given as the number 5, for example, counts as no fee.
std::string Text(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The Any of each requested message, or the refusal text.
std::variant<std::vector<wkt::Any>, std::string> EncodeMessages(const json& doc) {
  // All or nothing: the first bad message ends the work and its refusal text replaces the list.
  // Positions count from 0, so a second message without a value is reported as "message 1: value
  // must be an object".
  auto list = doc.find("messages");
  if (list == doc.end() || !list->is_array() || list->empty()) return std::string("messages are required");
  std::vector<wkt::Any> out;
  for (size_t i = 0; i < list->size(); ++i) {
    const json& m = (*list)[i];
    const std::string where = "message " + std::to_string(i);
    if (!m.is_object() || !m.contains("type_url") || !m["type_url"].is_string()) {
      return where + ": type_url is required";
    }
    const std::string type_url = m["type_url"].get<std::string>();
    auto msg = NewMessage(type_url);
    if (!msg) return where + ": unknown message type " + type_url;
    if (!m.contains("value") || !m["value"].is_object()) return where + ": value must be an object";
    // The JSON is read into the typed message and then marshalled, so a value that does not fit
    // the type is refused here. Past this point just the type URL and the wire bytes are kept.
    if (auto st = msg->FromJson(m["value"]); !st) return where + ": " + st.error().Text();
    auto bytes = msg->Marshal();
    if (!bytes) return where + ": " + bytes.error().Text();
    wkt::Any any;
    any.TypeUrl = type_url;
    any.Value = std::move(*bytes);
    out.push_back(std::move(any));
  }
  return out;
}

// The returned pointer leads into chain.accounts and is good only while that entry stays in the
// map. Null means no such account, or a hex address that could not be converted.
const cosmos::auth::v1beta1::BaseAccount* FindAccount(const ChainState& chain, const std::string& address) {
  std::string key = address;
  if (address.starts_with("0x") || address.starts_with("0X")) {
    // Accounts are keyed by bech32, so a hex address is converted first. Lower-casing makes "0X"
    // and mixed-case checksum forms reach the same key; any other text is looked up as it stands.
    auto bech = config::LegacyAddressToBech32(LowerAscii(address));
    if (!bech) return nullptr;
    key = *bech;
  }
  auto it = chain.accounts.find(key);
  return it == chain.accounts.end() ? nullptr : &it->second;
}

// What both builders gather before encoding. FillEnvelope sets all of it except messages and
// fee_granter, which the callers set themselves.
struct Envelope {
  std::vector<wkt::Any> messages;
  std::string memo;
  core::Bytes public_key;
  uint64_t sequence = 0, account_number = 0, gas = 0;
  core::BigInt fee;
  std::string fee_granter;  // bech32; empty: the signer pays
};

// tx_bytes (a TxRaw with one empty signature) and sign_doc, base64.
std::pair<std::string, std::string> EncodeEnvelope(const Envelope& e, const std::string& chain_id) {
  txpb::TxBody body;
  body.Messages = e.messages;
  body.Memo = e.memo;
  cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
  key.Key = e.public_key;
  txpb::AuthInfo auth;
  // One signer info goes with the one signature slot added to the TxRaw below.
  auto& info = auth.SignerInfos.emplace_back();
  auto& any = info.PublicKey.Emplace();
  any.TypeUrl = std::string(kPubKeyTypeURL);
  any.Value = key.Marshal().value();
  info.ModeInfo.Emplace().Single.Emplace().Mode = cosmos::tx::signing::v1beta1::SignMode::SIGN_MODE_DIRECT;
  info.Sequence = e.sequence;
  auto& fee = auth.Fee.Emplace();
  auto& coin = fee.Amount.emplace_back();
  coin.Denom = "wei";
  coin.Amount = e.fee;
  fee.GasLimit = e.gas;
  fee.Granter = e.fee_granter;
  txpb::SignDoc doc;
  // Body and auth info are marshalled once, and the TxRaw gets copies of these very bytes. In
  // direct mode the signature covers the bytes themselves, so encoding them separately for the two
  // outputs could leave a signature that does not match the transaction.
  doc.BodyBytes = body.Marshal().value();
  doc.AuthInfoBytes = auth.Marshal().value();
  doc.ChainId = chain_id;
  // The account number and chain id go into the sign document only; the TxRaw has no field for
  // them. The sequence travels in the auth info and so is in both.
  doc.AccountNumber = e.account_number;
  txpb::TxRaw raw;
  raw.BodyBytes = doc.BodyBytes;
  raw.AuthInfoBytes = doc.AuthInfoBytes;
  // The empty entry holds the place of the signature that the client adds after signing.
  raw.Signatures.emplace_back();
  return {core::Base64Encode(raw.Marshal().value()), core::Base64Encode(doc.Marshal().value())};
}

// Gas and fee of a request: the asked ones, else the default gas and gas × the base fee.
std::optional<std::string> ReadGasAndFee(const json& doc, const GatewayState& state,
                                         uint64_t default_gas, Envelope& e) {
  // Gas is settled before the fee because the default fee is computed from it. A missing or null
  // gas counts as 0; a negative, fractional or text value is refused.
  uint64_t gas = 0;
  if (auto it = doc.find("gas"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return "gas must be a non-negative integer";
    gas = it->get<uint64_t>();
  }
  // An asked 0 falls back to the caller's default, and if that is 0 as well, to kDefaultBuildGas.
  if (gas == 0) gas = default_gas != 0 ? default_gas : kDefaultBuildGas;
  e.gas = gas;
  const std::string fee = Text(doc, "fee");
  if (!fee.empty()) {
    if (!fee.ends_with("wei")) return "fee must be <amount>wei";
    // Cuts the three letters of "wei", so "1500wei" is parsed as 1500. An explicit fee is taken as
    // given and not compared with gas or price.
    auto amount = core::ParseIntegerLiteral(fee.substr(0, fee.size() - 3), 256);
    if (!amount) return "fee must be <amount>wei";
    e.fee = *amount;
    return std::nullopt;
  }
  // Stands in when the fee market has no base_fee_wei text or the text does not parse, so a bare
  // GatewayState still gives a fee.
  core::BigInt price = 47619047620;
  if (state.fee_market.is_object() && state.fee_market.contains("base_fee_wei") &&
      state.fee_market["base_fee_wei"].is_string()) {
    if (auto p = core::ParseIntegerLiteral(state.fee_market["base_fee_wei"].get<std::string>(), 256)) {
      price = *p;
    }
  }
  // With the default 200,000 gas and the built-in price of 47,619,047,620 the fee is
  // 9,523,809,524,000,000 wei.
  e.fee = price * core::BigInt(e.gas);
  return std::nullopt;
}

// The rest of an envelope from the request and the paying account; the refusal text, if any.
std::optional<std::string> FillEnvelope(Envelope& e, const json& doc, const core::Bytes& key,
                                        const cosmos::auth::v1beta1::BaseAccount& account,
                                        const GatewayState& state, uint64_t default_gas) {
  e.memo = Text(doc, "memo");
  e.public_key = key;
  // Sequence and account number come from the chain's account and not from the request, so a
  // client cannot choose them. The sequence is used as read and is not advanced by building.
  e.sequence = account.Sequence;
  e.account_number = account.AccountNumber;
  return ReadGasAndFee(doc, state, default_gas, e);
}

std::optional<json> Scripted(std::deque<json>& script) {
  // An entry is removed as it is handed out, so it answers a single request; an empty queue sends
  // the caller on to the normal path.
  if (script.empty()) return std::nullopt;
  json next = std::move(script.front());
  script.pop_front();
  return next;
}

}  // namespace

std::optional<json> ChainAccountRecord(const ChainState& chain, const std::string& address) {
  const auto* account = FindAccount(chain, address);
  if (!account) return std::nullopt;
  // Looks the balance up by the account's own address, not by the text asked for, so a "0x"
  // request finds the bech32 entry. An account with no "wei" entry is reported with balance 0.
  auto balance = chain.balances.find({account->Address, "wei"});
  return json{{"address", account->Address},
              {"account_number", std::to_string(account->AccountNumber)},
              {"nonce", std::to_string(account->Sequence)},
              {"balance", core::ToDecimal(balance == chain.balances.end() ? core::BigInt(0)
                                                                          : balance->second)},
              {"denom", "wei"}};
}

ChainReads ReadsOf(const ChainState& chain) {
  // The readers look at the chain at the time of each call, so a change to the state shows in the
  // next build. Only the two lookups are set here; AnswerTxExec tests fee_granter before it calls
  // it.
  ChainReads reads;
  reads.account = [&chain](const std::string& address) -> std::optional<cosmos::auth::v1beta1::BaseAccount> {
    const auto* account = FindAccount(chain, address);
    if (!account) return std::nullopt;
    return *account;
  };
  reads.agent_public_key = [&chain](const std::string& agent) -> std::optional<std::string> {
    auto it = chain.agent_keys.find(agent);
    if (it == chain.agent_keys.end()) return std::nullopt;
    return it->second.PublicKey;
  };
  return reads;
}

FakeReply AnswerTxBuild(GatewayState& state, const ChainReads& chain, const FakeRequest& request) {
  // The script is asked before the body is even parsed, so a malformed request also uses up an
  // entry.
  if (auto next = Scripted(state.tx_build_script)) return JsonReply(200, *next);
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
  const std::string signer = Text(*doc, "signer");
  auto key = core::HexDecode(Text(*doc, "public_key"));
  // 33 bytes is the size of a compressed secp256k1 key. A missing key reads as empty text and is
  // refused by the same size check.
  if (!key || key->size() != 33) return ErrorReply(400, "public_key must be 33 bytes of hex");
  const auto account = chain.account(signer);
  if (!account) return ErrorReply(404, "account " + signer + " not found");
  auto messages = EncodeMessages(*doc);
  if (auto* refusal = std::get_if<std::string>(&messages)) return ErrorReply(400, *refusal);
  Envelope e;
  // The list is moved out only after the refusal case has been ruled out, since std::get would
  // throw on the other alternative.
  e.messages = std::get<std::vector<wkt::Any>>(std::move(messages));
  if (auto refusal = FillEnvelope(e, *doc, *key, *account, state, chain.default_gas)) {
    return ErrorReply(400, *refusal);
  }
  auto [tx, sign_doc] = EncodeEnvelope(e, state.chain_id);
  return JsonReply(200, {{"tx_bytes", tx},
                         {"sign_doc", sign_doc},
                         {"signer", signer},
                         {"sign_mode", "SIGN_MODE_DIRECT"},
                         {"gas", e.gas},
                         {"fee", core::ToDecimal(e.fee) + "wei"},
                         {"sequence", std::to_string(e.sequence)}});
}

FakeReply AnswerTxExec(GatewayState& state, const ChainReads& chain, const FakeRequest& request) {
  if (auto next = Scripted(state.tx_exec_script)) return JsonReply(200, *next);
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
  const std::string agent = Text(*doc, "agent_address");
  const auto public_key = chain.agent_public_key(agent);
  if (!public_key) return ErrorReply(404, "agent key " + agent + " not found");
  // The stored key may be written with or without "0x". A key that cannot be used answers 500 and
  // not 400, because it comes from the chain's state and not from the request.
  auto key = core::HexDecode(public_key->starts_with("0x") ? public_key->substr(2) : *public_key);
  if (!key || key->size() != 33) return ErrorReply(500, "agent key has no usable public key");
  const auto account = chain.account(agent);
  if (!account) return ErrorReply(404, "account " + agent + " not found");
  auto messages = EncodeMessages(*doc);
  if (auto* refusal = std::get_if<std::string>(&messages)) return ErrorReply(400, *refusal);
  // MsgExec: 1 grantee, 2 msgs (repeated Any).
  core::Bytes exec;
  // Writes one length-delimited protobuf field: the tag byte, the length as a varint, then the
  // bytes. The tag is the field number times 8 plus wire type 2, so 0x0a is field 1 and 0x12 is
  // field 2.
  auto append_field = [&exec](uint8_t tag, core::ByteView bytes) {
    exec.push_back(tag);
    uint64_t n = bytes.size();
    // Each turn emits the low seven bits with the top bit set to say more follow. A length of 300
    // gives 0xac, leaves 300 >> 7 = 2, and ends with 0x02.
    while (n >= 0x80) {
      exec.push_back(uint8_t(n | 0x80));
      n >>= 7;
    }
    exec.push_back(uint8_t(n));
    exec.insert(exec.end(), bytes.begin(), bytes.end());
  };
  append_field(0x0a, core::ByteView(reinterpret_cast<const uint8_t*>(agent.data()), agent.size()));
  // Kept as a reference and not moved out, because the fee granter lookup below needs the inner
  // messages again.
  const auto& inner = std::get<std::vector<wkt::Any>>(messages);
  // A repeated field is the same tag written once per element, so the messages keep the request's
  // order.
  for (const auto& any : inner) {
    append_field(0x12, any.Marshal().value());
  }
  Envelope e;
  wkt::Any outer;
  outer.TypeUrl = std::string(kMsgExecTypeURL);
  outer.Value = std::move(exec);
  e.messages.push_back(std::move(outer));
  // Must run before the fee granter is asked, as that call is given e.fee. The account is the
  // agent's, so the agent's sequence and number are the ones signed.
  if (auto refusal = FillEnvelope(e, *doc, *key, *account, state, chain.default_gas)) {
    return ErrorReply(400, *refusal);
  }
  // The agent key signs; the fee is drawn from an allowance granted to it where one covers it.
  if (chain.fee_granter) e.fee_granter = chain.fee_granter(agent, inner, e.fee).value_or("");
  auto [tx, sign_doc] = EncodeEnvelope(e, state.chain_id);
  return JsonReply(200, {{"tx_bytes", tx}, {"sign_doc", sign_doc}, {"grantee", agent}});
}

std::optional<BroadcastRefusal> ApplyTransfers(ChainState& chain, core::ByteView tx_bytes,
                                               const std::string& signer) {
  // Works in three stages: decode and collect the moves, try them on a copy of the balances, then
  // store the copy and add accounts. Every refusal comes in the first two stages, before the chain
  // is touched.
  txpb::TxRaw raw;
  txpb::TxBody body;
  if (!proto::UnmarshalFresh(raw, tx_bytes) || !proto::UnmarshalFresh(body, raw.BodyBytes)) {
    return BroadcastRefusal{2, "tx parse error"};
  }
  struct Move {
    std::string from, to;
    core::BigInt amount;
  };
  std::vector<Move> moves;
  for (const auto& any : body.Messages) {
    // Just top-level bank sends move money here. Other types are passed over without decoding,
    // including a MsgExec and whatever it wraps.
    if (any.TypeUrl != kMsgSendTypeURL) continue;
    cosmos::bank::v1beta1::MsgSend send;
    if (!proto::UnmarshalFresh(send, any.Value)) return BroadcastRefusal{2, "tx parse error"};
    // The addresses are compared as text, so the signer must be given in the same form that the
    // message uses.
    if (send.FromAddress != signer) {
      return BroadcastRefusal{8, "pubKey does not match signer address " + send.FromAddress +
                                     ": invalid pubkey"};
    }
    for (const auto& coin : send.Amount) {
      if (coin.Denom != "wei") return BroadcastRefusal{5, "unknown denomination " + coin.Denom};
      // An amount left out of the coin counts as 0, which moves nothing but still gives a new
      // recipient an account.
      moves.push_back({send.FromAddress, send.ToAddress, coin.Amount ? *coin.Amount : core::BigInt(0)});
    }
  }
  // Checked on a copy first, so a refused transaction moves nothing.
  auto balances = chain.balances;
  // Moves run in order against the running balance. A signer with 10 wei sending 6 and then 6 has
  // 4 left at the second, which is refused as "4wei is smaller than 6wei", and the chain's own
  // entry still says 10.
  for (const Move& m : moves) {
    core::BigInt& from = balances[{m.from, "wei"}];
    if (from < m.amount) {
      return BroadcastRefusal{5, core::ToDecimal(from) + "wei is smaller than " +
                                     core::ToDecimal(m.amount) + "wei: insufficient funds"};
    }
    from -= m.amount;
    balances[{m.to, "wei"}] += m.amount;
  }
  chain.balances = std::move(balances);
  // A recipient the node has no account of gets one, numbered after the highest, as the
  // chain's bank does.
  for (const Move& m : moves) {
    // Tested anew for each move, so a recipient paid twice gets one account.
    if (chain.accounts.contains(m.to)) continue;
    uint64_t next = 0;
    // The scan comes before the new entry is inserted, so that entry does not count itself: the
    // first account in an empty map gets 0. With a highest number of 4 the next is 5.
    for (const auto& [address, account] : chain.accounts) next = std::max(next, account.AccountNumber + 1);
    auto& account = chain.accounts[m.to];
    account.Address = m.to;
    account.AccountNumber = next;
  }
  return std::nullopt;
}

}  // namespace zelk::fakenet
