// The node's log of committed blocks, kept for the gateway's block, transaction and account
// history reads: each block's height, time and transactions, each transaction's history entry
// and detail, and, per account, the transactions it signed or was named in.
//
// A transaction's entry (GET /accounts/{addr}/txs) and detail (GET /txs/{hash}) are taken from
// its bytes and its block result when the block commits:
//   entry   {"tx_id", "hash", "type", "from", "to", "payload", "fee", "nonce", "memo",
//            "created_at_unix", "block_height", "status", "code"}
//   detail  the entry's members and {"log", "block_time_unix", "fee_wei", "gas_used",
//            "gas_wanted", "gas_price_wei", "messages": [{"type_url", "type", "payload"}],
//            "transfers": [{"from", "to", "amount", "symbol", "token"}]}
// "type" is the first message's history name ("send", "delegate", "create_intent",
// "msgCreateCollection", ...); "payload" is that message in its plain JSON form with, where
// the message moves or names an amount, "amount" and "value" (wei text), "token" ("ZELK"),
// "to" and "validator". Addresses in "from", "to" and the transfers are "0x" and 40 lower-case
// hexadecimal digits; a message's parties are its signer and every account address its plain
// form names at the top level.
//
// An Ethereum transaction (the EVM's message) is "evm_transfer" or "evm_contract_call" with
// {"to", "value", "evm_hash", "nonce"} as its payload, and "evm_hash" in its detail; one that
// moved a token (its "token_transfer" events) is "evm_token_transfer" with "token_from",
// "token_to", "token_amount" (whole token units), "token_symbol" and "token_contract", and
// the transfer in its detail's "transfers"; both sides of a token transfer are its parties.
//
// Bounds: the newest 100,000 transactions and 100,000 blocks, and of the transactions no more
// than 256 MiB of their details' text (the newest one always kept; a proof batch's detail is
// tens of kilobytes); an account's list refers to kept transactions only. Each transaction is
// kept as its detail's compact JSON text, its entry read back from it.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chain/account.h"
#include "platform/chain/interface_registry.h"
#include "testing/fakenet/node/chain_node.h"

namespace zelk::fakenet {

class BlockLog {
 public:
  explicit BlockLog(size_t kept_txs = 100'000, size_t kept_blocks = 100'000,
                    size_t kept_bytes = size_t(256) << 20)
      : kept_txs_(kept_txs), kept_blocks_(kept_blocks), kept_bytes_(kept_bytes) {}

  // One committed block with its transactions in block order.
  void Record(const chain::InterfaceRegistry& interfaces, int64_t height, int64_t time_unix,
              const std::vector<IncludedTx>& txs);

  // {"height", "time_unix", "time" (RFC 3339, UTC), "num_txs", "txs": [{"hash", "code",
  // "type"}]}, or nothing for a block not kept.
  std::optional<nlohmann::json> Block(int64_t height) const;
  // The newest kept block, or nothing before the first.
  std::optional<nlohmann::json> Latest() const;
  std::optional<nlohmann::json> Tx(std::string_view hash) const;

  struct Page {
    std::vector<nlohmann::json> entries;  // newest first
    size_t total = 0;                     // the account's kept transactions
  };
  Page AccountTxs(const chain::AccAddress& account, size_t offset, size_t limit) const;

 private:
  struct Logged {
    uint64_t seq = 0;
    std::string detail;  // compact JSON
    std::vector<chain::AccAddress> parties;
  };
  // The entry of a transaction: its detail without the members only the detail has.
  static nlohmann::json EntryOf(const Logged& logged);
  // Drops the oldest transaction, from the log and its parties' lists.
  void DropOldestTx();
  struct LoggedBlock {
    int64_t height = 0;
    int64_t time_unix = 0;
    nlohmann::json txs = nlohmann::json::array();
  };
  static nlohmann::json BlockJson(const LoggedBlock& b);

  const size_t kept_txs_;
  const size_t kept_blocks_;
  const size_t kept_bytes_;
  mutable std::mutex mu_;
  size_t tx_bytes_ = 0;  // of the kept details' texts
  std::deque<LoggedBlock> blocks_;  // ascending height
  std::map<std::string, Logged, std::less<>> txs_;
  std::deque<std::string> order_;  // oldest first
  uint64_t next_seq_ = 0;
  // Per account: (seq, hash), oldest first.
  std::map<chain::AccAddress, std::deque<std::pair<uint64_t, std::string>>> by_account_;
};

// The "0x" form of an account address, lower case.
std::string HexAccount(const chain::AccAddress& address);

}  // namespace zelk::fakenet
