// EIP-1559 (type 2) transactions: their signing hash, signature and raw form.
//   payload   := rlp([chain_id, nonce, max_priority_fee_per_gas, max_fee_per_gas, gas_limit,
//                     to, value, data, access_list])
//   signing hash := Keccak-256(0x02 || payload)
//   raw       := 0x02 || rlp([...the nine fields, y_parity, r, s])
//   tx hash   := Keccak-256(raw)
// `to` is the 20-byte address, or the empty string for a contract creation; integers are RLP
// integers (no leading zeros); r and s are integers too, so a leading zero byte of either is
// dropped. Access lists are always empty here.
#pragma once

#include <optional>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"

namespace zelk::eth {

struct DynamicFeeTx {
  core::BigInt chain_id;
  uint64_t nonce = 0;
  core::BigInt max_priority_fee_per_gas;
  core::BigInt max_fee_per_gas;
  uint64_t gas_limit = 0;
  std::optional<Address> to;
  core::BigInt value;
  core::Bytes data;
};

struct SignedTx {
  core::Bytes raw;
  Hash32 hash{};
};

// Every integer of `tx` must be non-negative (a caller bug otherwise).
Hash32 DynamicFeeSigningHash(const DynamicFeeTx& tx);
SignedTx SignDynamicFeeTx(const DynamicFeeTx& tx, const PrivateKey& key);

}  // namespace zelk::eth
