/*
 * Turns the gateway's reply bodies into the few values the transaction client acts on. Most
 * decoders go through ReadObject for a JSON object and then pick their fields; the account reply
 * is instead scanned as plain text. Decoders that return a Result report why a body was refused,
 * while those that return an optional fold every failure into "nothing".
 */
#include "cmd/zelk-miner/txclient/gateway_answers.h"

#include "platform/core/go_fields.h"
#include "platform/core/json_reader.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

// The gateway's answers are read with the node client's short field errors.
constexpr core::GoFieldsOptions kAnswerFields{.errors = core::FieldErrors::kFieldKind};

// A JSON null becomes an empty object, so the decoders treat it like a body without fields.
// Arrays, texts and numbers are refused, with type_name put into the message.
core::Result<Json> ReadObject(std::string_view body, std::string_view type_name) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body));
  if (doc.is_null()) return Json::object();
  if (!doc.is_object()) {
    return core::Fail("json: cannot unmarshal " + std::string(doc.type_name()) +
                      " into Go value of type " + std::string(type_name));
  }
  return doc;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

core::Result<BroadcastAnswer> DecodeBroadcastAnswer(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, ReadObject(body, "main.broadcastResp"));
  BroadcastAnswer a;
  const core::GoFields f(doc, "", kAnswerFields);
  RETURN_IF_ERROR(f.Text("txhash", a.txhash));
  RETURN_IF_ERROR(f.Uint32("code", a.code));
  return a;
}

core::Result<std::string> DecodeResultLog(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, ReadObject(body, "main.txResult"));
  std::string log;
  RETURN_IF_ERROR(core::GoFields(doc, "", kAnswerFields).Text("log", log));
  return log;
}

std::optional<int64_t> DecodeResultHeight(std::string_view body) {
  auto doc = ReadObject(body, "main.txResult");
  if (!doc) return std::nullopt;
  auto it = doc->find("height");
  if (it == doc->end()) return std::nullopt;
  std::optional<int64_t> height;
  // A number with a fraction part, such as 12.0, fits neither branch and gives no height.
  if (it->is_number_integer()) {
    height = it->get<int64_t>();
  } else if (it->is_string()) {
    auto v = core::ParseInt(core::TrimSpace(it->get<std::string>()), 10, 64);
    if (v) height = *v;
  }
  if (!height || *height <= 0) return std::nullopt;
  return height;
}

core::Result<uint32_t> DecodeResultCode(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, ReadObject(body, "main.txResult"));
  uint32_t code = 0;
  RETURN_IF_ERROR(core::GoFields(doc, "", kAnswerFields).Uint32("code", code));
  return code;
}

// The flag must be present: reading an absent one as false would let Locate go on and report a
// transaction as gone while it still waits in the pool.
core::Result<bool> DecodePoolAnswer(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, ReadObject(body, "main.poolAnswer"));
  auto it = doc.find("in_mempool");
  if (it == doc.end() || !it->is_boolean()) {
    return core::Fail("pool answer carries no in_mempool flag");
  }
  return it->get<bool>();
}

std::optional<uint64_t> DecodeBaseFeeWei(std::string_view body) {
  auto doc = ReadObject(body, "main.feeMarket");
  if (!doc) return std::nullopt;
  std::string text;
  if (!core::GoFields(*doc, "", kAnswerFields).Text("base_fee_wei", text)) return std::nullopt;
  std::string_view whole = text;
  // "12.75" is cut to "12"; without a point, find gives npos and substr keeps the whole text.
  whole = whole.substr(0, whole.find('.'));
  auto v = core::ParseUint(core::TrimSpace(whole), 10, 64);
  if (!v || *v == 0) return std::nullopt;
  return *v;
}

// The scan ignores nesting and takes the first match at any depth. The quotes belong to the search
// text, so "nonce" does not match inside "max_nonce". A key followed by something other than
// digits, such as null, is passed over and the search goes on.
std::string FindDecimalField(std::string_view body, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (size_t at = body.find(quoted); at != std::string_view::npos;
       at = body.find(quoted, at + 1)) {
    size_t i = at + quoted.size();
    while (i < body.size() && IsBlank(body[i])) ++i;
    if (i >= body.size() || body[i] != ':') continue;
    ++i;
    while (i < body.size() && IsBlank(body[i])) ++i;
    if (i < body.size() && body[i] == '"') ++i;
    while (i < body.size() && IsBlank(body[i])) ++i;
    const size_t start = i;
    while (i < body.size() && IsDigit(body[i])) ++i;
    if (i > start) return std::string(body.substr(start, i - start));
  }
  return "0";
}

// The scan hands over digits only, so what can still fail is a number too large for 64 bits, such
// as 18446744073709551616.
core::Result<AccountState> DecodeGatewayAccount(std::string_view body) {
  AccountState s;
  auto number = core::ParseUint(FindDecimalField(body, "account_number"), 10, 64);
  if (!number) return core::Fail(core::Error::Wrap("account_number", number.error()));
  auto nonce = core::ParseUint(FindDecimalField(body, "nonce"), 10, 64);
  if (!nonce) return core::Fail(core::Error::Wrap("nonce", nonce.error()));
  s.account_number = *number;
  s.sequence = *nonce;
  return s;
}

}  // namespace zelk::miner
