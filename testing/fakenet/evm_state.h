// The Ethereum JSON-RPC state of the fake: its chain id and gas price, pending nonces by
// address, and the raw transactions sent to it with their receipts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <map>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"

namespace zelk::fakenet {

struct EvmTransaction {
  core::Bytes raw;
  uint64_t block_number = 0;
  // The receipt's status: true "0x1", false "0x0".
  bool succeeded = true;
  // Of a signed transaction (legacy or EIP-1559, platform/eth/signed_tx.h): its sender
  // (lower-case "0x" address), nonce and fees (a legacy gas price is both), its recipient (20
  // bytes; none for a contract creation) and its call data. Other raw bytes are kept without
  // them.
  std::string from;
  uint64_t nonce = 0;
  core::BigInt tip, fee_cap;
  std::optional<std::array<uint8_t, 20>> to;
  core::Bytes data;
};

struct EvmState {
  uint64_t chain_id = 62026;
  core::BigInt gas_price = 1000000000;
  // eth_getTransactionCount by lower-case "0x" address; absent counts 0. With the block tag
  // "pending" the count also covers the address's signed transactions held here: one past the
  // highest of their nonces when that is more.
  std::map<std::string, uint64_t> nonces;
  // By lower-case "0x" transaction hash (Keccak-256 of the raw bytes). A signed transaction
  // with the sender and nonce of one still without a block replaces it, as a node's pool does,
  // only when it raises both the tip and the fee cap by at least 10 %; otherwise it is refused
  // with "replacement transaction underpriced" (-32000). The one replaced is dropped.
  std::map<std::string, EvmTransaction> transactions;
  uint64_t block_number = 1;
  // The status the receipt of each new transaction gets.
  bool next_succeeds = true;
  // When false, a sent transaction has no receipt yet (eth_getTransactionReceipt answers null).
  bool mine_at_once = true;
  // The next this many eth_sendRawTransaction calls take the transaction but answer HTTP 502,
  // as when the node's answer is lost on the way back.
  int lost_send_answers = 0;
};

}  // namespace zelk::fakenet
