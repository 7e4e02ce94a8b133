// Building the event of an automatic change of storage state, as the keeper's end-of-block
// work does: the detail record, the change record around it, then its event.
//
// StorageChangedDetail.amount := the amount as 32 bytes, unsigned big-endian, leading zeros
// kept (zero is 32 zero bytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chain/event.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

// The name of the storage module's own account; the actor of every automatic change is its
// module account address.
inline constexpr std::string_view kStorageModuleAccountName = "storagev2";

struct StorageChange {
  std::string operation;               // e.g. "expireChallenge"
  std::string domain;                  // e.g. "proof"
  std::string counterparty;            // bech32, or empty
  std::optional<core::BigInt> amount;  // absent counts as 0
  core::Bytes subject_id;              // 32 bytes
  core::Bytes intent_id;               // 32 bytes
  core::Bytes miner_id;                // 32 bytes: the miner's id big-endian in the first four
  uint32_t receipt_count = 0;
  uint32_t result_count = 0;
};

// The 32-byte miner name of a miner id: the id big-endian, then 28 zero bytes.
core::Bytes MinerIdBytes(uint32_t miner_id);

// The bech32 address of the storage module account.
const std::string& StorageModuleAccountAddress();

// The 32-byte unsigned big-endian form of an amount. Error: "storage event amount is outside
// uint256" for a negative amount or one of more than 256 bits.
core::Result<std::array<uint8_t, 32>> StorageEventAmountBytes(const core::BigInt& amount);

// The event of a change. Error: "storage event amount is outside uint256", and then nothing
// is to be emitted.
core::Result<chain::Event> BuildStorageChangeEvent(const StorageChange& change);

}  // namespace zelk::storage
