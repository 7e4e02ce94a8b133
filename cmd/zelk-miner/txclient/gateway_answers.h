// The gateway's answers that the transaction client reads:
//   POST /tx/broadcast      {"txhash": text, "code": unsigned 32-bit}
//   GET /txs/<hash>/result  {"log": text, "code": unsigned 32-bit, "height": decimal text}
//   GET /mempool/txs/<hash> {"in_mempool": true or false}
//   GET /fee-market         {"base_fee_wei": decimal text, possibly with a fraction}
//   GET /accounts/<addr>    any text; "account_number" and "nonce" are found in it (below)
// Keys match in any letter case, absent keys and nulls read as zero values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

struct BroadcastAnswer {
  std::string txhash;
  uint32_t code = 0;
};

// Errors: "invalid JSON" and the other texts of core::ReadJson, "json: cannot unmarshal ..."
// for a value that is not an object, and the short field errors of core::GoFields
// (FieldErrors::kFieldKind).
[[nodiscard]] core::Result<BroadcastAnswer> DecodeBroadcastAnswer(std::string_view body);
[[nodiscard]] core::Result<std::string> DecodeResultLog(std::string_view body);
// The block height of a transaction result ("height", a decimal text or a number) when it is
// positive: the chain ran the transaction in that block, whatever its code. Nothing for a
// result without one (a refusal the gateway keeps) or a body that is not such a record.
std::optional<int64_t> DecodeResultHeight(std::string_view body);
// The result's "code" (absent: 0, the transaction succeeded).
[[nodiscard]] core::Result<uint32_t> DecodeResultCode(std::string_view body);
// Whether the gateway's node holds the transaction in its pool. Errors: those of
// DecodeBroadcastAnswer, and "pool answer carries no in_mempool flag" when the flag is absent or
// not a boolean (a gateway that does not tell).
[[nodiscard]] core::Result<bool> DecodePoolAnswer(std::string_view body);
// The whole-wei part of "base_fee_wei": the text before the first ".", blanks trimmed, as an
// unsigned 64-bit decimal; nothing when that is absent, not a number, or zero.
std::optional<uint64_t> DecodeBaseFeeWei(std::string_view body);

// The value of the first `"key"`, optional blanks, `:`, optional blanks, an optional `"`,
// optional blanks and a run of decimal digits in `body`; "0" when there is none.
std::string FindDecimalField(std::string_view body, std::string_view key);

struct AccountState {
  uint64_t account_number = 0, sequence = 0;
};

// "account_number" and "nonce" found with FindDecimalField. Errors: "account_number: %w",
// "nonce: %w" around the number reader's error.
[[nodiscard]] core::Result<AccountState> DecodeGatewayAccount(std::string_view body);

}  // namespace zelk::miner
