// Legacy (type 0) transactions signed under EIP-155: their signing hash and raw form.
//   fields       := [nonce, gas_price, gas_limit, to, value, data]
//   signing hash := Keccak-256(rlp([...fields, chain_id, 0, 0]))
//   raw          := rlp([...fields, v, r, s]),  v = chain_id × 2 + 35 + y_parity
//   tx hash      := Keccak-256(raw)
// `to` is the 20-byte address, or the empty string for a contract creation; integers are RLP
// integers (no leading zeros), r and s included.
#pragma once

#include <optional>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/eth/address.h"
#include "platform/eth/dynamic_fee_tx.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"

namespace zelk::eth {

struct LegacyTx {
  core::BigInt chain_id;
  uint64_t nonce = 0;
  core::BigInt gas_price;
  uint64_t gas_limit = 0;
  std::optional<Address> to;
  core::BigInt value;
  core::Bytes data;
};

// Every integer of `tx` must be non-negative (a caller bug otherwise).
Hash32 LegacySigningHash(const LegacyTx& tx);
SignedTx SignLegacyTx(const LegacyTx& tx, const PrivateKey& key);

}  // namespace zelk::eth
