// What the storage queries share for reading request text and writing view text: identifier
// and address parsers with their status errors, the rendering rules of the views, the names of
// the stored state bytes, and the permanent-reserve share of an intent's locked fee.
//
// Identifier text: optional white space, an optional kind prefix ("intent_", "session_",
// "collection_", "record_", "repair_"), an optional lower-case "0x", then 64 hexadecimal digits
// of either case. Addresses in requests are bech32 account texts of 20 bytes; "0x" addresses are
// not accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/chain/query_status.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Status errors of the query service: invalid argument (3), not found (5), unimplemented (12),
// and internal (13) carrying the text of the error behind it.
inline core::Error InvalidArgument(std::string text) {
  return chain::QueryStatusError(chain::kGrpcInvalidArgument, std::move(text));
}
inline core::Error NotFound(std::string text) {
  return chain::QueryStatusError(chain::kGrpcNotFound, std::move(text));
}
inline core::Error Unimplemented(std::string text) {
  return chain::QueryStatusError(chain::kGrpcUnimplemented, std::move(text));
}
inline core::Error Internal(const core::Error& cause) {
  return chain::QueryStatusError(chain::kGrpcInternal, cause.Text());
}

// The 32 bytes of an identifier text. Invalid argument "id must be 64 hex characters, got %q"
// (the text as it came) or "id is not hex: %v".
core::Result<Hash> queryHash32(std::string_view text, std::string_view kind_prefix);
// The 20 bytes of a bech32 account text. Invalid argument "invalid address %q: %v" or
// "address %q is not 20 bytes".
core::Result<Address> queryAddr20(std::string_view text);

// "0x" and 40 digits in EIP-55 case; the empty text for the all-zero address.
std::string renderAddrEvm(const Address& address);
// The bech32 account text; the empty text for the all-zero address.
std::string renderAddrBech32(const Address& address);
// 64 lower-case digits, zeros included.
std::string hex32(const Hash& h);
// 64 lower-case digits, or the empty text for the all-zero value.
std::string hex32OrEmpty(const Hash& h);
// "intent_" and the 64 digits of the id.
std::string intentIDText(const Hash& intent_id);
// An amount as stored; an unset amount is 0.
core::BigInt amountOrZero(const Amount& a);
// What "%x" prints for one byte: lower-case hex without a leading zero.
std::string byteHex(uint8_t b);

// "unknown_%d" for values without a name.
std::string intentStatusString(uint8_t v);
std::string storageStatusString(uint8_t v);
// The empty text for 0 (no reason).
std::string accessReasonString(uint8_t v);
std::string minerStatusString(uint8_t v);
std::string sessionStatusString(uint8_t v);

// The task id of an external repair task text: "repair_", 64 lower-case hex digits, ":", the
// segment (0 to 150), ":" and the shard (0 to 5), numbers in canonical decimal.
core::Result<Hash> parseRepairExternal(std::string_view text);

// LockedFee × PermanentReserveBPS ÷ (10000 + PermanentReserveBPS) for a permanent intent,
// rounded toward zero; 0 for a term intent, at 0 basis points or without a locked fee.
core::BigInt intentServiceReserve(const Intent& intent);

}  // namespace zelk::storage::keeper
