/*
 * Rewrites a request that names one message's fields as a /tx/build request. The body is parsed,
 * the route picks the message type and the fields to read, and the result holds one signer, one
 * message and the shared transaction options. Helpers turn the accepted spellings of amounts,
 * addresses and ids into one form. Input that cannot be used comes back as a 400 reply in the
 * unexpected side of the result.
 */
#include "testing/fakenet/message_builds.h"

#include <nlohmann/json.hpp>

#include "config/address_conversion.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Earlier keys win, but an empty string counts as absent and lets the next key answer. An unsigned
// number becomes its decimal text, so 5 gives "5"; negative and fractional numbers are passed
// over.
std::string FirstText(const json& doc, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
    // Amounts may come as JSON numbers.
    if (it != doc.end() && it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  }
  return "";
}

// A bech32 account text from either form; nothing for a text of neither.
std::optional<std::string> Bech32Of(const std::string& text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto b = config::LegacyAddressToBech32(text);
    return b ? std::optional(*b) : std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// A 32-byte id as the base64 of a bytes field: hex ("<kind>_" and "0x" dropped) or base64.
std::optional<std::string> IdBytes(std::string text) {
  // Empty text is a success with an empty value, which lets the caller tell an id left out from a
  // malformed one (nullopt).
  if (text.empty()) return "";
  if (auto cut = text.find('_'); cut != std::string::npos) text = text.substr(cut + 1);
  if (text.starts_with("0x") || text.starts_with("0X")) text = text.substr(2);
  // Hex has to be tried first: 64 hexadecimal digits are also well-formed base64 and would be
  // taken for 48 bytes instead of 32.
  if (auto bytes = core::HexDecode(text)) return core::Base64Encode(*bytes);
  if (core::Base64DecodeStrict(text)) return text;
  return std::nullopt;
}

}  // namespace

// MessageBuildRequest handles a route it does not recognise as "POST /records", so callers need
// this test first.
bool IsMessageBuildRoute(const std::string& route) {
  return route == "POST /collections" || route == "POST /records" ||
         route == "POST /validators/undelegate";
}

std::expected<FakeRequest, FakeReply> MessageBuildRequest(const std::string& route,
                                                          const FakeRequest& request) {
  auto parsed = core::ReadJson(request.body);
  if (!parsed || !parsed->is_object()) return std::unexpected(ErrorReply(400, "invalid JSON body"));
  const json doc = json::parse(parsed->dump());
  json build = json::object();
  for (const char* key : {"public_key", "gas", "fee", "memo"}) {
    // Copied with their JSON types unchanged; an absent option stays absent instead of becoming
    // null.
    if (doc.contains(key)) build[key] = doc[key];
  }
  json value = json::object();
  std::string type_url;
  std::optional<std::string> signer;
  if (route == "POST /validators/undelegate") {
    signer = Bech32Of(FirstText(doc, {"delegator_address", "delegator"}));
    const std::string validator = FirstText(doc, {"validator_address", "validator"});
    const std::string amount = FirstText(doc, {"amount"});
    // An empty signer covers both a missing delegator and a "0x" address that did not convert.
    if (!signer || validator.empty() || amount.empty()) {
      return std::unexpected(ErrorReply(400, "delegator, validator and amount are required"));
    }
    type_url = "/cosmos.staking.v1beta1.MsgUndelegate";
    value = {{"delegator_address", *signer},
             {"validator_address", validator},
             {"amount", {{"denom", "wei"}, {"amount", amount}}}};
  } else {
    signer = Bech32Of(FirstText(doc, {"owner", "signer"}));
    if (!signer) return std::unexpected(ErrorReply(400, "owner is required"));
    if (route == "POST /collections") {
      const std::string name = FirstText(doc, {"name"});
      if (name.empty()) return std::unexpected(ErrorReply(400, "name is required"));
      type_url = "/zelk.storage.MsgCreateCollection";
      value = {{"signer", *signer}, {"name", name}, {"description", FirstText(doc, {"description"})}};
    } else {
      type_url = "/zelk.storage.MsgAppendRecord";
      // "kind" and "key" are optional here and become empty strings when not given.
      value = {{"signer", *signer}, {"kind", FirstText(doc, {"kind"})}, {"key", FirstText(doc, {"key"})}};
      for (const char* key : {"collection_id", "intent_id", "parent_record", "manifest_root"}) {
        auto bytes = IdBytes(FirstText(doc, {key}));
        if (!bytes) return std::unexpected(ErrorReply(400, std::string("invalid ") + key));
        // Ids left out are not written at all, which is what the check for collection_id after the
        // loop relies on.
        if (!bytes->empty()) value[key] = *bytes;
      }
      if (!value.contains("collection_id")) {
        return std::unexpected(ErrorReply(400, "collection_id is required"));
      }
    }
  }
  build["signer"] = *signer;
  build["messages"] = json::array({{{"type_url", type_url}, {"value", value}}});
  // The copy keeps the method and header fields of the request; only the target and body are
  // replaced.
  FakeRequest out = request;
  out.target = "/tx/build";
  out.body = build.dump();
  return out;
}

}  // namespace zelk::fakenet
