// An in-memory storage keeper bridge for the moderation tests: intents with their receipts, a
// simplified access-reason rule and governance deletion, and a switch that makes the next
// SetModerationAccessReason calls fail.
#pragma once

#include <map>
#include <vector>

#include "platform/core/error.h"
#include "x/ostrel/types/expected_keepers.h"

namespace zelk::ostrel::fakes {

// Keeps its state in a plain map and ignores the chain context in every override, so a write made
// here is not part of the chain store and is not undone when a context is thrown away. Tests seed
// intents through Put and read or edit them through Find.
class FakeStorageKeeper final : public StorageKeeper {
 public:
  struct Entry {
    StorageIntent intent;
    std::vector<StorageReceipt> receipts;
  };

  // Replaces the whole entry, so putting an id again also drops its earlier receipts unless they
  // are passed again.
  void Put(const IntentId& id, StorageIntent intent, std::vector<StorageReceipt> receipts = {}) {
    intents_[id] = Entry{intent, std::move(receipts)};
  }
  // Answers a pointer into the map, so an edit through it changes the stored intent. Putting other
  // ids leaves it valid, because std::map nodes do not move.
  StorageIntent* Find(const IntentId& id) {
    auto it = intents_.find(id);
    return it == intents_.end() ? nullptr : &it->second.intent;
  }
  // The next `n` access-reason writes fail with "fake: access reason refused".
  void FailReasonWrites(int n) { fail_reason_writes_ = n; }
  int ReasonWrites() const { return reason_writes_; }

  core::Result<std::pair<StorageIntent, bool>> GetIntent(chain::Context&,
                                                         const IntentId& id) override {
    auto it = intents_.find(id);
    // A missing intent is a successful answer whose flag is false, unlike the other overrides,
    // which fail with "intent not found".
    if (it == intents_.end()) return std::pair<StorageIntent, bool>{};
    return std::pair{it->second.intent, true};
  }
  core::Status IterateIntentReceipts(
      chain::Context&, const IntentId& id,
      const std::function<bool(const StorageReceipt&)>& visit) override {
    auto it = intents_.find(id);
    if (it == intents_.end()) return core::Fail("intent not found");
    for (const auto& r : it->second.receipts) {
      // The visitor returns true to stop, not to go on.
      if (visit(r)) break;
    }
    return {};
  }
  core::Status SetModerationAccessReason(chain::Context&, const IntentId& id, uint8_t reason,
                                         int64_t now) override {
    if (now <= 0) return core::Fail("intent lifecycle transition is invalid");
    StorageIntent* in = Find(id);
    if (in == nullptr) return core::Fail("intent not found");
    // Writing the reason already held succeeds before the failure switch is looked at, so it
    // neither uses up a planned failure nor counts in ReasonWrites.
    if (in->access_reason == reason) return {};
    if (fail_reason_writes_ > 0) {
      --fail_reason_writes_;
      return core::Fail("fake: access reason refused");
    }
    ++reason_writes_;
    in->access_reason = reason;
    return {};
  }
  core::Status DeleteIntentForGovernance(chain::Context&, const IntentId& id,
                                         int64_t) override {
    StorageIntent* in = Find(id);
    if (in == nullptr) return core::Fail("intent not found");
    // Sets the access reason directly, past SetModerationAccessReason, so a deletion is not
    // counted as a reason write and ignores planned failures.
    in->status = 7;
    in->storage_status = 5;
    in->access_reason = 3;
    return {};
  }

 private:
  std::map<IntentId, Entry> intents_;
  int fail_reason_writes_ = 0;
  int reason_writes_ = 0;
};

class FakeMultisigKeeper final : public MultisigKeeper {
 public:
  void Put(std::string address, std::vector<std::string> members, uint32_t threshold) {
    wallets_[std::move(address)] = WalletMembers{std::move(members), threshold, true};
  }
  WalletMembers GetWalletMembers(chain::Context&, std::string_view address) override {
    auto it = wallets_.find(std::string(address));
    // An empty address is answered as not found even if a wallet was put under it.
    if (address.empty() || it == wallets_.end()) return {};
    return it->second;
  }
  bool HasWalletAddress(chain::Context& ctx, std::string_view address) override {
    return GetWalletMembers(ctx, address).found;
  }

 private:
  std::map<std::string, WalletMembers> wallets_;
};

}  // namespace zelk::ostrel::fakes
