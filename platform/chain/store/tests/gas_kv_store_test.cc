/*
 * Checks that a GasKVStore charges a GasMeter for each operation it passes to the store beneath,
 * and that a charge the meter refuses turns into an error. Point operations report the error at
 * once; a walk just stops being valid and reports it from Close().
 */
#include "platform/chain/store/gas_kv_store.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/chain/store/memory_store.h"
#include "platform/chain/store/tests/store_stack.h"

namespace zelk::chain {
namespace {

using testing::B;

// Rates chosen apart from each other, so each charge shows which rate it used.
GasConfig Rates() {
  GasConfig c;
  c.has_cost = 11;
  c.delete_cost = 13;
  c.read_cost_flat = 100;
  c.read_cost_per_byte = 3;
  c.write_cost_flat = 1000;
  c.write_cost_per_byte = 7;
  c.iter_next_cost_flat = 50;
  return c;
}

TEST(GasKVStoreTest, EachOperationIsChargedAtItsRate) {
  MemoryStore base;
  ASSERT_TRUE(base.Set(B("key1"), B("value-10")));  // 4 + 8 bytes
  const GasConfig rates = Rates();
  struct Case {
    const char* name;
    std::function<core::Status(KVStore&)> op;
    Gas want;
  };
  // A found read pays the flat cost plus key and value bytes, 100 + 12 + 24 = 136, while a missing
  // one still pays for its key, 112. Has and Delete pay one flat cost whatever the key's length.
  const Case cases[] = {
      {"get found", [](KVStore& s) { return s.Get(B("key1")) ? core::Status() : core::Fail("get"); },
       100 + 3 * 4 + 3 * 8},
      {"get missing", [](KVStore& s) { return s.Get(B("nope")) ? core::Status() : core::Fail("get"); },
       100 + 3 * 4},
      {"has", [](KVStore& s) { return s.Has(B("key1")) ? core::Status() : core::Fail("has"); }, 11},
      {"set", [](KVStore& s) { return s.Set(B("k2"), B("abc")); }, 1000 + 7 * 2 + 7 * 3},
      {"delete", [](KVStore& s) { return s.Delete(B("key1")); }, 13},
      {"walk of two rows",
       [](KVStore& s) -> core::Status {
         auto it = s.Ascending({}, std::nullopt);
         if (!it) return core::Fail(it.error());
         for (; (*it)->Valid(); (*it)->Next()) {
         }
         return (*it)->Close();
       },
       // key1/value-10 and k0/v: two steps
       (50 + 3 * 12) + (50 + 3 * 3)},
  };
  // Each case gets its own store and meter, so the total is the charge of that one operation and
  // the delete case can't affect the walk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    ASSERT_TRUE(store.Set(B("key1"), B("value-10")));
    ASSERT_TRUE(store.Set(B("k0"), B("v")));
    GasMeter meter = GasMeter::Infinite();
    GasKVStore view(store, meter, rates);
    ASSERT_TRUE(c.op(view));
    EXPECT_EQ(meter.Consumed(), c.want);
  }
}

TEST(GasKVStoreTest, OutOfGasStopsTheOperationAsAnError) {
  const GasConfig rates = Rates();
  MemoryStore store;
  ASSERT_TRUE(store.Set(B("a"), B("1")));
  {
    // Enough for the flat write cost but not the bytes: nothing is written.
    GasMeter meter(1010);
    GasKVStore view(store, meter, rates);
    core::Status s = view.Set(B("bb"), B("22"));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(kOutOfGasKind));
    EXPECT_FALSE(*store.Has(B("bb")));
  }
  {
    // A limit of 5 is below the delete cost of 13, so the row must survive.
    GasMeter meter(5);
    GasKVStore view(store, meter, rates);
    EXPECT_FALSE(view.Delete(B("a")));
    EXPECT_TRUE(*store.Has(B("a")));
    EXPECT_FALSE(view.Get(B("a")));
  }
  {
    // A walk that runs out of gas on its third row stops there and says so at Close().
    for (const char* k : {"b", "c", "d"}) ASSERT_TRUE(store.Set(B(k), B("1")));
    // Each row costs 50 + 3 * 2 = 56, so two rows use 112 of 113 and the third can't be paid for.
    GasMeter meter(2 * (50 + 3 * 2) + 1);
    GasKVStore view(store, meter, rates);
    auto it = view.Ascending({}, std::nullopt);
    ASSERT_TRUE(it);
    int rows = 0;
    for (; (*it)->Valid(); (*it)->Next()) ++rows;
    EXPECT_EQ(rows, 2);
    // Valid() turns false both at the end of the rows and when gas runs out; the status from
    // Close() tells the two apart.
    core::Status closed = (*it)->Close();
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().Is(kOutOfGasKind));
  }
}

}  // namespace
}  // namespace zelk::chain
