// Readers of the JSON-RPC 2.0 answers of an Ethereum node:
//   answer   := {"jsonrpc": "2.0", "id": ..., "result": value} | {..., "error": {"code",
//               "message", "data"?}}
//   quantity := "0x" and hexadecimal digits without leading zeros ("0x0" for zero)
// A transaction is found when "result" is an object; it is pending while its "blockNumber" is
// null or absent. A receipt's "status" is a quantity.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cmd/zelk-miner/evm/evm_rpc.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::miner {

// The "result" member (null when absent). Errors: "invalid JSON" and the like of
// core::ReadJson; "invalid JSON-RPC answer" (no object, or neither result nor error); the
// error member's "message" (or "JSON-RPC error %d" without one).
[[nodiscard]] core::Result<nlohmann::ordered_json> ReadRpcResult(std::string_view body);

// Errors: "invalid hex quantity %q" (not text, no "0x", no digits, a non-digit, a leading
// zero), "hex quantity %q exceeds 256 bits" (or 64 bits for the uint64 reader).
[[nodiscard]] core::Result<core::BigInt> ReadQuantity(const nlohmann::ordered_json& v);
[[nodiscard]] core::Result<uint64_t> ReadQuantity64(const nlohmann::ordered_json& v);

// null: "not found" of kind kEvmNotFound; not an object: "invalid transaction answer".
[[nodiscard]] core::Result<EvmTxLookup> ReadTransactionLookup(const nlohmann::ordered_json& v);
// null: "not found"; no or bad "status": "invalid receipt status" wrapping the reader's error.
[[nodiscard]] core::Result<EvmReceipt> ReadReceipt(const nlohmann::ordered_json& v);

}  // namespace zelk::miner
