// What the moderation module needs of other modules, as interfaces it declares: the storage
// keeper's moderation bridge and the multisig module's wallet lookup. The applications wire the
// real keepers in; tests use the fakes of x/ostrel/keeper/tests/fake_keepers.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::chain {
class Context;
}

namespace zelk::ostrel {

using IntentId = std::array<uint8_t, 32>;

// The storage intent's fields that moderation reads.
struct StorageIntent {
  // 1 pending, 2 committing, 4 uploaded, 5 finalized, 6 expired, 7 terminated, 8 settled.
  uint8_t status = 0;
  // 1 awaiting_upload, 2 committed, 3 active, 4 expired, 5 terminating, 6 deleted.
  uint8_t storage_status = 0;
  // 0 none, 1 to 3 the moderation holds, 4 upload_expired, 5 billing_expired, 6 owner_deleted,
  // 7 retention_closed.
  uint8_t access_reason = 0;
  uint16_t segment_count = 0;
  int64_t expires_at_unix = 0;
};

inline constexpr uint8_t kIntentTerminated = 7;
inline constexpr uint8_t kStorageExpired = 4;
inline constexpr uint8_t kStorageTerminating = 5;
inline constexpr uint8_t kStorageDeleted = 6;

// A committed receipt of one shard slot; moderation reads only its shard hash.
struct StorageReceipt {
  uint32_t miner_id = 0;
  std::array<uint8_t, 32> shard_hash{};
  uint64_t committed_height = 0;
  std::array<uint8_t, 32> evidence_hash{};
};

// The storage keeper's moderation bridge. Its errors are passed up unchanged.
class StorageKeeper {
 public:
  virtual ~StorageKeeper() = default;
  // The intent, or found false (a zero intent) when absent; a stored value that does not
  // decode gives found true with the decoding error, so callers test the error first.
  virtual core::Result<std::pair<StorageIntent, bool>> GetIntent(chain::Context& ctx,
                                                                 const IntentId& id) = 0;
  // Visits the intent's committed receipts in slot order until the visitor answers true
  // ("stop"). A missing intent is storagev2 1102.
  virtual core::Status IterateIntentReceipts(
      chain::Context& ctx, const IntentId& id,
      const std::function<bool(const StorageReceipt&)>& visit) = 0;
  // Sets a moderation hold (1 to 3) or lifts one (0, or 5 for a lapsed deal's baseline).
  virtual core::Status SetModerationAccessReason(chain::Context& ctx, const IntentId& id,
                                                 uint8_t reason, int64_t now) = 0;
  // Deletes the intent for governance: fees settled, storage terminated, reason 3.
  virtual core::Status DeleteIntentForGovernance(chain::Context& ctx, const IntentId& id,
                                                 int64_t now) = 0;
};

struct WalletMembers {
  std::vector<std::string> members;
  uint32_t threshold = 0;
  bool found = false;
};

// The multisig module's wallet lookup; it only reads.
class MultisigKeeper {
 public:
  virtual ~MultisigKeeper() = default;
  // The wallet whose address is exactly `address`: its members in stored order and threshold;
  // found false, no members and threshold 0 otherwise.
  virtual WalletMembers GetWalletMembers(chain::Context& ctx, std::string_view address) = 0;
  virtual bool HasWalletAddress(chain::Context& ctx, std::string_view address) = 0;
};

}  // namespace zelk::ostrel
