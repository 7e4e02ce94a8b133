/*
 * Implements the fixture's helpers for planting miners and reading state back; failures are
 * reported to the running test and not returned.
 */
#include "x/storage/keeper/core/testing/keeper_fixture.h"

#include <gtest/gtest.h>

namespace zelk::storage::keeper::testing {

void KeeperFixture::AddMiner(uint32_t id, uint64_t capacity) {
  chain::Context ctx = Ctx();
  Address a = Addr(0);
  // The id fills the last four bytes, high byte first, so each miner has its own address: id 258
  // ends in 00 00 01 02.
  for (int i = 0; i < 4; ++i) a[16 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  a[0] = 0x40;
  auto s = registry.SetMiner(ctx, fakes::NewActiveMiner(id, a, capacity));
  if (!s) ADD_FAILURE() << "fixture miner " << id << ": " << s.error().Text();
}

Miner KeeperFixture::GetMiner(uint32_t id) {
  chain::Context ctx = Ctx();
  auto m = registry.GetMiner(ctx, id);
  // A failed read looks the same as a missing miner.
  return m && m->found ? m->value : Miner{};
}

std::vector<std::pair<core::Bytes, core::Bytes>> KeeperFixture::Rows(const core::Bytes& prefix) {
  std::vector<std::pair<core::Bytes, core::Bytes>> rows;
  auto it = Store().PrefixAscending(prefix);
  EXPECT_TRUE(it.has_value());
  if (!it) return rows;
  for (; (*it)->Valid(); (*it)->Next()) {
    // Key and value are copied out before the iterator moves on.
    rows.emplace_back(core::Bytes((*it)->Key().begin(), (*it)->Key().end()),
                      core::Bytes((*it)->Value().begin(), (*it)->Value().end()));
  }
  EXPECT_TRUE((*it)->Close());
  return rows;
}

}  // namespace zelk::storage::keeper::testing
