// An uploaded intent ready to be finalised, made through intent creation and batch commits:
// two 4000-byte segments over miners 1 to 6 (one shard each per segment, 1000 bytes a shard),
// all twelve slots committed, a locked fee of 1,000,000 and a 30-day term. Miner 1 reserved
// 500 bytes more than its shards take, so finalisation has a reservation to release.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {

inline constexpr int64_t kTermSeconds = 30 * 86'400;

// The types of `events` in order, and one attribute of an event ("<absent>" when missing).
inline std::vector<std::string> EventTypesOf(const std::vector<chain::Event>& events) {
  std::vector<std::string> out;
  for (const chain::Event& e : events) out.push_back(e.type);
  return out;
}
inline std::string EventAttrOf(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return "<absent>";
}

class FinalizeFixture : public CommitFixture {
 public:
  FinalizeFixture() {
    SeededIntent s;
    s.id.fill(0x5F);
    s.segment_size = 4000;
    s.file_size = 8000;
    for (uint8_t g = 0; g < 2; ++g) {
      s.miners.push_back({1, 2, 3, 4, 5, 6});
      std::array<Hash, 6> h{};
      for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0x20 + 8 * g + i));
      s.shard_hashes.push_back(h);
    }
    for (uint32_t m = 1; m <= 6; ++m) s.reservations[m] = 2000;
    s.reservations[1] = 2500;
    Seed(s);
    EditIntent([](Intent& in) {
      in.LockedFee = core::BigInt(1'000'000);
      in.Policy.DurationSeconds = kTermSeconds;
    });
  }

  const Hash& id() const { return seeded.id; }

  // Commits all twelve slots (or those of `cells`), which makes the intent uploaded.
  void CommitAll(std::vector<Cell> cells = {}) {
    if (cells.empty()) {
      for (uint16_t g = 0; g < 2; ++g) {
        for (uint8_t s = 0; s < 6; ++s) cells.emplace_back(g, s);
      }
    }
    chain::Context ctx = Ctx(kNow - 100, 8);
    auto r = BatchCommitStorage(keeper, ctx, Batch(cells));
    ASSERT_TRUE(r) << r.error().Text();
  }

  template <typename Edit>
  void EditIntent(Edit edit) {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    ASSERT_TRUE(in && in->found);
    Intent i = in->value;
    edit(i);
    ASSERT_TRUE(SetIntent(keeper, ctx, seeded.id, i));
  }

  // Makes the intent session-backed by `session_id`, storing `session` under it when given.
  void AttachSession(const Hash& session_id, const std::optional<UploadSession>& session) {
    EditIntent([&](Intent& i) {
      i.HasSession = true;
      i.SessionID = session_id;
    });
    if (!session) return;
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetUploadSession(keeper, ctx, session_id, *session));
  }

  Intent ReadIntent() {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    EXPECT_TRUE(in && in->found);
    return in && in->found ? in->value : Intent{};
  }

  // The economics of 10%, 5% and 2.5% shares, a day's release epoch and a 30-year window.
  FinalizeEconomics Economics() {
    auto e = FinalizeEconomicsForIntent(1000, 500, 250, 86'400, 946'080'000, ReadIntent());
    EXPECT_TRUE(e);
    return e ? *e : FinalizeEconomics{};
  }

  // Every row of the module store, in key order.
  std::vector<std::pair<core::Bytes, core::Bytes>> Dump() { return Rows(); }

  // The number of rows under `prefix`.
  size_t Count(const core::Bytes& prefix) {
    size_t n = 0;
    for (const auto& [key, value] : Dump()) {
      if (key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin())) ++n;
    }
    return n;
  }

  std::string IdHex() const { return core::HexEncode(seeded.id); }
};

}  // namespace zelk::storage::keeper::testing
