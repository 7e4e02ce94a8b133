/*
 * Builds the storage change event, which carries much of the change twice: as top-level fields and
 * as an encoded detail record inside it. The amount is range-checked first, so nothing is encoded
 * for a value outside uint256.
 */
#include "x/storage/types/peer/storage_change.h"

#include "platform/chain/module_address.h"
#include "platform/core/bigint.h"
#include "proto/zelk/storage/events.zpb.h"
#include "x/storage/types/peer/errors.h"
#include "x/storage/types/peer/storage_changed_event.h"

namespace zelk::storage {

// Big-endian in the first four bytes, the other 28 staying zero: 258 gives 00 00 01 02 and then
// zeros.
core::Bytes MinerIdBytes(uint32_t miner_id) {
  core::Bytes out(32, 0);
  out[0] = static_cast<uint8_t>(miner_id >> 24);
  out[1] = static_cast<uint8_t>(miner_id >> 16);
  out[2] = static_cast<uint8_t>(miner_id >> 8);
  out[3] = static_cast<uint8_t>(miner_id);
  return out;
}

const std::string& StorageModuleAccountAddress() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // static objects are destroyed at exit.
  static const std::string* address =
      new std::string(chain::ModuleAddressBech32(kStorageModuleAccountName));
  return *address;
}

core::Result<std::array<uint8_t, 32>> StorageEventAmountBytes(const core::BigInt& amount) {
  // Past this test the value fits 32 bytes, so the loop below cannot drop high bits.
  if (amount < 0 || core::BitLen(amount) > 256) {
    return PeerFail(PeerReason::kEventAmountOutOfRange);
  }
  std::array<uint8_t, 32> out{};
  core::BigInt rest = amount;
  // Fills from the last byte backwards until nothing is left: 258 puts 2 in out[31] and 1 in
  // out[30], and the bytes before them keep their zeros.
  for (size_t i = out.size(); i-- > 0 && rest != 0;) {
    out[i] = static_cast<uint8_t>(rest & 0xff);
    rest >>= 8;
  }
  return out;
}

core::Result<chain::Event> BuildStorageChangeEvent(const StorageChange& change) {
  // An absent amount is reported just like an explicit zero.
  const core::BigInt amount = change.amount.value_or(core::BigInt(0));
  auto amount_bytes = StorageEventAmountBytes(amount);
  if (!amount_bytes) return core::Fail(amount_bytes.error());

  StorageChangedDetail detail;
  detail.Operation = change.operation;
  detail.SubjectId = change.subject_id;
  detail.IntentId = change.intent_id;
  detail.MinerId = change.miner_id;
  detail.ReceiptCount = change.receipt_count;
  detail.ResultCount = change.result_count;
  detail.ViaFacade = false;
  detail.Amount.assign(amount_bytes->begin(), amount_bytes->end());
  auto detail_bytes = detail.Marshal();
  if (!detail_bytes) return core::Fail(detail_bytes.error());

  StorageChanged changed;
  changed.Operation = change.operation;
  changed.SubjectId = change.subject_id;
  changed.IntentId = change.intent_id;
  changed.Detail = std::move(*detail_bytes);
  changed.Amount = amount;
  changed.ViaFacade = false;
  changed.Domain = change.domain;
  changed.Actor = StorageModuleAccountAddress();
  changed.Counterparty = change.counterparty;
  changed.MinerId = change.miner_id;
  changed.ReceiptCount = change.receipt_count;
  changed.ResultCount = change.result_count;
  return NewStorageChangedEvent(changed);
}

}  // namespace zelk::storage
