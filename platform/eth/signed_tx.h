// Decoding of signed Ethereum transactions as nodes take them over JSON-RPC
// (eth_sendRawTransaction): bytes from outside, so every failure is an error value.
//   raw := legacy | 0x02 || rlp(dynamic fee fields)
//   legacy        := rlp([nonce, gas_price, gas_limit, to, value, data, v, r, s])
//                    v = 27 + y_parity (before EIP-155, no chain id)
//                      | chain_id × 2 + 35 + y_parity (EIP-155)
//   dynamic fee   := [chain_id, nonce, max_priority_fee_per_gas, max_fee_per_gas, gas_limit,
//                     to, value, data, access_list, y_parity, r, s]   (dynamic_fee_tx.h)
// The signing hashes are those of legacy_tx.h (before EIP-155: the Keccak-256 of the six fields'
// list) and dynamic_fee_tx.h; the transaction hash is Keccak-256 of the raw bytes.
// Integers must be canonical (no leading zero bytes): nonce and gas limit at most 64 bits, the
// others at most 256; `to` is 20 bytes or empty (a contract creation); the access list must be
// a list (its entries are not read). The signature follows EIP-2: r and s in 1..n-1 and
// s <= n/2; the sender is the address of the key it recovers to.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"

namespace zelk::eth {

enum class TxType : uint8_t { kLegacy = 0, kDynamicFee = 2 };

struct DecodedTx {
  TxType type = TxType::kLegacy;
  // None for a legacy transaction signed before EIP-155 (valid on every chain).
  std::optional<core::BigInt> chain_id;
  uint64_t nonce = 0;
  // A legacy transaction's gas price is both its tip and its fee cap.
  core::BigInt max_priority_fee_per_gas;
  core::BigInt max_fee_per_gas;
  uint64_t gas_limit = 0;
  std::optional<Address> to;
  core::BigInt value;
  core::Bytes data;
  Address from{};
  Hash32 hash{};
};

// Errors (identity kInvalidTransaction), in the order checked:
//   "transaction is empty"
//   "transaction type not supported"                  a type byte other than 0x02
//   "invalid transaction: rlp: ..."                   the RLP decoder's reason
//   "invalid transaction: want a list of 9 fields" (12 for the dynamic fee type)
//   "invalid transaction: <field>: <reason>"          "non-canonical integer (leading zero
//                                                     bytes)", "integer exceeds 64 bits",
//                                                     "integer exceeds 256 bits", "want a
//                                                     string", "want a list", "want 20 bytes"
//   "invalid transaction v, r, s values"              a v of neither form, a y parity other
//                                                     than 0 or 1, r or s out of range, high s
//   "invalid sender: <recovery error>"                no key recovers from the signature
[[nodiscard]] core::Result<DecodedTx> DecodeSignedTx(core::ByteView raw);

}  // namespace zelk::eth
