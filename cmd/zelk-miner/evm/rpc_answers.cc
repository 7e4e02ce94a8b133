/*
 * Turns the text of a JSON-RPC answer into typed values or errors. ReadRpcResult separates the
 * result from the node's error, and the other readers check the shape of that result. Both numbers
 * and the receipt status go through Quantity, which accepts only the strict hexadecimal form.
 */
#include "cmd/zelk-miner/evm/rpc_answers.h"

#include "platform/core/json_reader.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

// A value that is not a string is dumped only so that the error can quote it: the number 5 is
// refused as "5".
core::Result<core::BigInt> Quantity(const Json& v, size_t max_bits) {
  const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  auto bad = [&] { return core::Fail("invalid hex quantity " + core::Quote(text)); };
  if (!v.is_string()) return bad();
  std::string_view digits = text;
  if (!digits.starts_with("0x") && !digits.starts_with("0X")) return bad();
  digits.remove_prefix(2);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return bad();
  // With leading zeros already refused, the digit count bounds the value: 64 bits allow 16 digits,
  // so 17 fail before any arithmetic.
  if (digits.size() > max_bits / 4) {
    return core::Fail("hex quantity " + core::Quote(text) + " exceeds " +
                      std::to_string(max_bits) + " bits");
  }
  core::BigInt out = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return bad();
    // Each digit shifts the sum by four bits: "0x1f" gives 1, then 16 + 15 = 31.
    out = (out << 4) + d;
  }
  return out;
}

core::Error NotFound() { return core::Error::OfKind(kEvmNotFound, "not found"); }

}  // namespace

core::Result<Json> ReadRpcResult(std::string_view body) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body));
  if (!doc.is_object()) return core::Fail("invalid JSON-RPC answer");
  // An error member wins over a result in the same answer, while a null error counts as none.
  if (auto err = doc.find("error"); err != doc.end() && !err->is_null()) {
    if (err->is_object()) {
      // The node's words, on one line and a reason's length at most.
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) {
        std::string text = core::OutsideText(msg->get<std::string>(), core::kOutsideReasonBytes);
        // A message with nothing left after OutsideText falls through to the code.
        if (!text.empty()) return core::Fail(std::move(text));
      }
      auto code = err->find("code");
      if (code != err->end() && code->is_number_integer()) {
        return core::Fail("JSON-RPC error " + std::to_string(code->get<int64_t>()));
      }
    }
    return core::Fail("invalid JSON-RPC answer");
  }
  auto result = doc.find("result");
  if (result == doc.end()) return core::Fail("invalid JSON-RPC answer");
  // A null result is passed on as a value; the lookup and receipt readers turn it into not found.
  return *result;
}

core::Result<core::BigInt> ReadQuantity(const Json& v) { return Quantity(v, 256); }

core::Result<uint64_t> ReadQuantity64(const Json& v) {
  ASSIGN_OR_RETURN(core::BigInt q, Quantity(v, 64));
  // The cast loses nothing, as Quantity let through at most 16 hexadecimal digits.
  return static_cast<uint64_t>(q);
}

core::Result<EvmTxLookup> ReadTransactionLookup(const Json& v) {
  if (v.is_null()) return core::Fail(NotFound());
  if (!v.is_object()) return core::Fail("invalid transaction answer");
  auto block = v.find("blockNumber");
  return EvmTxLookup{block == v.end() || block->is_null()};
}

core::Result<EvmReceipt> ReadReceipt(const Json& v) {
  if (v.is_null()) return core::Fail(NotFound());
  if (!v.is_object()) return core::Fail("invalid receipt answer");
  auto status = v.find("status");
  if (status == v.end()) return core::Fail("invalid receipt status: missing");
  auto s = ReadQuantity64(*status);
  if (!s) return core::Fail(core::Error::Wrap("invalid receipt status", s.error()));
  // Values other than 0 and 1 pass here; the claim client treats everything but 1 as reverted.
  return EvmReceipt{*s};
}

}  // namespace zelk::miner
