/*
 * Turns a StorageChanged record into its chain event by appending one text attribute after
 * another: byte fields as hex, numbers as decimal, the flag as a word.
 */
#include "x/storage/types/peer/storage_changed_event.h"

#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"

namespace zelk::storage {

chain::Event NewStorageChangedEvent(const StorageChanged& changed) {
  chain::Event event{std::string(kStorageChangedEventType), {}};
  event.attributes.reserve(12);
  // The order of this chain is the order of the attributes, which the tests read by index. Amount
  // is tested before it is dereferenced, so an unset one gives "0".
  event.Add("operation", changed.Operation)
      .Add("subject_id", core::HexEncode(changed.SubjectId))
      .Add("intent_id", core::HexEncode(changed.IntentId))
      .Add("detail", core::HexEncode(changed.Detail))
      .Add("amount", changed.Amount ? core::ToDecimal(*changed.Amount) : "0")
      .Add("via_facade", changed.ViaFacade ? "true" : "false")
      .Add("domain", changed.Domain)
      .Add("actor", changed.Actor)
      .Add("counterparty", changed.Counterparty)
      .Add("miner_id", core::HexEncode(changed.MinerId))
      .Add("receipt_count", std::to_string(changed.ReceiptCount))
      .Add("result_count", std::to_string(changed.ResultCount));
  return event;
}

}  // namespace zelk::storage
