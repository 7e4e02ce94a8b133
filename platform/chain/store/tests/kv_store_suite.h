// One suite over every kind of store: each must behave as one ordered store (kv_store.h),
// alone and under branch stacks whose rows are spread over all their levels. A test binary
// instantiates it over the bases it has:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, KVStoreSuite, ::testing::Values(StoreCase{"plain", 0, {}}),
//                            StoreCaseName);
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chain/store/store_errors.h"
#include "platform/chain/store/tests/store_stack.h"

namespace zelk::chain::testing {

struct StoreCase {
  std::string name;
  int depth = 0;                 // branches over the base
  StoreStack::BaseMaker make;    // empty: an in-memory base
};

// gtest prints the case by its name.
inline void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

inline std::string StoreCaseName(const ::testing::TestParamInfo<StoreCase>& info) {
  return info.param.name;
}

class KVStoreSuite : public ::testing::TestWithParam<StoreCase> {
 protected:
  StoreStack Stack() const { return StoreStack(GetParam().depth, GetParam().make); }
  StoreStack stack_{GetParam().depth, GetParam().make};
  KVStore& store() { return stack_.Top(); }
};

TEST_P(KVStoreSuite, PointReadsWritesAndDeletes) {
  stack_.Fill({{B("a"), B("1")}, {B("b"), B("2")}, {B("c"), B("")}});
  EXPECT_EQ(*store().Get(B("a")), B("1"));
  EXPECT_EQ(*store().Get(B("c")), B(""));  // an empty value is a value
  EXPECT_TRUE(*store().Has(B("c")));
  EXPECT_FALSE(store().Get(B("d"))->has_value());
  EXPECT_FALSE(*store().Has(B("d")));

  ASSERT_TRUE(store().Set(B("b"), B("22")));
  ASSERT_TRUE(store().Delete(B("a")));
  ASSERT_TRUE(store().Delete(B("never")));
  EXPECT_EQ(*store().Get(B("b")), B("22"));
  EXPECT_FALSE(store().Get(B("a"))->has_value());
  EXPECT_FALSE(*store().Has(B("a")));
  ASSERT_TRUE(store().Set(B("a"), B("back")));
  EXPECT_EQ(*store().Get(B("a")), B("back"));
}

TEST_P(KVStoreSuite, EmptyKeysAreRefused) {
  const core::Bytes empty;
  const core::Result<std::optional<core::Bytes>> got = store().Get(empty);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(StoreErrorKind(StoreReason::kEmptyKey)));
  EXPECT_EQ(got.error().Text(), "store key is empty");
  EXPECT_FALSE(store().Has(empty));
  EXPECT_FALSE(store().Set(empty, B("v")));
  EXPECT_FALSE(store().Delete(empty));
  core::Bytes k, v{'v'};
  EXPECT_FALSE(store().SetOwned(std::move(k), std::move(v)));
  EXPECT_EQ(v, B("v"));  // a refused write leaves the bytes with the caller
}

// Keys chosen so that signed-char order would differ from unsigned byte order.
const std::vector<core::Bytes>& OrderedKeys() {
  static const std::vector<core::Bytes> keys = {
      B({0x01}),       B({0x01, 0x00}), B({0x01, 0x7F}), B({0x01, 0x80}),
      B({0x01, 0xFF}), B({0x02}),       B({0x7F, 0xFF}), B({0x80}),
      B({0x80, 0x00}), B({0xC3, 0x01}), B({0xFF}),       B({0xFF, 0xFF}),
  };
  return keys;
}

TEST_P(KVStoreSuite, WalksMeetRowsInUnsignedByteOrder) {
  std::vector<std::pair<core::Bytes, core::Bytes>> rows;
  // Written in an order unlike the key order.
  for (size_t i = 0; i < OrderedKeys().size(); ++i) {
    const size_t j = (i * 7) % OrderedKeys().size();
    rows.emplace_back(OrderedKeys()[j], B("v" + std::to_string(j)));
  }
  stack_.Fill(rows);
  const std::vector<core::Bytes>& want = OrderedKeys();
  EXPECT_EQ(Keys(Drain(store().Ascending({}, std::nullopt))), want);
  std::vector<core::Bytes> reversed(want.rbegin(), want.rend());
  EXPECT_EQ(Keys(Drain(store().Descending({}, std::nullopt))), reversed);

  // [0x01 0x7F, 0x80 0x00): the start is included, the end is not.
  const std::vector<core::Bytes> range(want.begin() + 2, want.begin() + 8);
  EXPECT_EQ(Keys(Drain(store().Ascending(B({0x01, 0x7F}), B({0x80, 0x00})))), range);
  EXPECT_EQ(Keys(Drain(store().Descending(B({0x01, 0x7F}), B({0x80, 0x00})))),
            std::vector<core::Bytes>(range.rbegin(), range.rend()));
  // An empty or inverted range meets nothing.
  EXPECT_TRUE(Drain(store().Ascending(B({0x02}), B({0x02}))).empty());
  EXPECT_TRUE(Drain(store().Descending(B({0x80}), B({0x02}))).empty());

  // Values come with their keys.
  for (const auto& [k, v] : Drain(store().Ascending({}, std::nullopt))) {
    SCOPED_TRACE(core::AsText(k));
    EXPECT_EQ(v, *(*store().Get(k)));
  }
}

TEST_P(KVStoreSuite, PrefixWalksIncludingFFPrefixes) {
  stack_.Fill({{B({0x01}), B("x")},
               {B({0x01, 0xFF}), B("x")},
               {B({0x01, 0xFF, 0x00}), B("x")},
               {B({0x01, 0xFF, 0xFF}), B("x")},
               {B({0x02}), B("x")},
               {B({0xFF}), B("x")},
               {B({0xFF, 0x00}), B("x")},
               {B({0xFF, 0xFF, 0x01}), B("x")}});
  struct Case {
    const char* name;
    core::Bytes prefix;
    std::vector<core::Bytes> want;
  };
  const Case cases[] = {
      {"plain", B({0x01}),
       {B({0x01}), B({0x01, 0xFF}), B({0x01, 0xFF, 0x00}), B({0x01, 0xFF, 0xFF})}},
      // The end of 01 FF is 02: the carry passes the FF.
      {"trailing FF", B({0x01, 0xFF}), {B({0x01, 0xFF}), B({0x01, 0xFF, 0x00}), B({0x01, 0xFF, 0xFF})}},
      // All-FF prefixes have no end: the walk runs to the last key.
      {"FF", B({0xFF}), {B({0xFF}), B({0xFF, 0x00}), B({0xFF, 0xFF, 0x01})}},
      {"FF FF", B({0xFF, 0xFF}), {B({0xFF, 0xFF, 0x01})}},
      {"absent", B({0x03}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Keys(Drain(store().PrefixAscending(c.prefix))), c.want);
    EXPECT_EQ(Keys(Drain(store().PrefixDescending(c.prefix))),
              std::vector<core::Bytes>(c.want.rbegin(), c.want.rend()));
  }
}

TEST_P(KVStoreSuite, DeletingEveryRowDuringAWalk) {
  for (Direction dir : {Direction::kAscending, Direction::kDescending}) {
    SCOPED_TRACE(dir == Direction::kAscending ? "ascending" : "descending");
    StoreStack stack = Stack();
    KVStore& store = stack.Top();
    stack.Fill({{B("a"), B("1")}, {B("b"), B("2")}, {B("c"), B("3")}, {B("d"), B("4")}});
    std::vector<core::Bytes> met;
    auto it = store.Iterate({}, dir);
    ASSERT_TRUE(it);
    for (; (*it)->Valid(); (*it)->Next()) {
      met.emplace_back((*it)->Key().begin(), (*it)->Key().end());
      ASSERT_TRUE(store.Delete((*it)->Key()));
    }
    ASSERT_TRUE((*it)->Close());
    std::vector<core::Bytes> want = {B("a"), B("b"), B("c"), B("d")};
    if (dir == Direction::kDescending) std::reverse(want.begin(), want.end());
    EXPECT_EQ(met, want);
    EXPECT_TRUE(Drain(store.Ascending({}, std::nullopt)).empty());
    EXPECT_FALSE(*store.Has(B("b")));
  }
}

TEST_P(KVStoreSuite, WritesAheadOfAWalkAreMetAndWritesBehindAreNot) {
  stack_.Fill({{B("b"), B("1")}, {B("d"), B("2")}, {B("f"), B("3")}});
  auto it = store().Ascending({}, std::nullopt);
  ASSERT_TRUE(it);
  std::vector<core::Bytes> met;
  for (; (*it)->Valid(); (*it)->Next()) {
    met.emplace_back((*it)->Key().begin(), (*it)->Key().end());
    if (met.back() == B("b")) {
      ASSERT_TRUE(store().Set(B("a"), B("behind")));
      ASSERT_TRUE(store().Set(B("c"), B("ahead")));
      ASSERT_TRUE(store().Delete(B("d")));
      ASSERT_TRUE(store().Set(B("b"), B("overwritten")));
    }
  }
  ASSERT_TRUE((*it)->Close());
  EXPECT_EQ(met, (std::vector<core::Bytes>{B("b"), B("c"), B("f")}));
  EXPECT_EQ(Keys(Drain(store().Ascending({}, std::nullopt))),
            (std::vector<core::Bytes>{B("a"), B("b"), B("c"), B("f")}));
  EXPECT_EQ(*store().Get(B("b")), B("overwritten"));
}

TEST_P(KVStoreSuite, WritesUnderTheTopDuringAWalkAreSeen) {
  // A write made straight into the base while a walk of the top is open.
  stack_.Fill({{B("b"), B("1")}, {B("f"), B("3")}});
  auto it = store().Ascending({}, std::nullopt);
  ASSERT_TRUE(it);
  std::vector<core::Bytes> met;
  for (; (*it)->Valid(); (*it)->Next()) {
    met.emplace_back((*it)->Key().begin(), (*it)->Key().end());
    if (met.size() == 1) {
      ASSERT_TRUE(stack_.Base().Set(B("d"), B("base")));
    }
  }
  ASSERT_TRUE((*it)->Close());
  EXPECT_EQ(met, (std::vector<core::Bytes>{B("b"), B("d"), B("f")}));
}

TEST_P(KVStoreSuite, BaseWritesAheadOfABranchWalkAreSeen) {
  // The walk stands on a row of the top while the base's next row lies ahead of it; that row
  // is deleted and another written before it, straight into the base.
  for (Direction dir : {Direction::kAscending, Direction::kDescending}) {
    SCOPED_TRACE(dir == Direction::kAscending ? "ascending" : "descending");
    StoreStack stack = Stack();
    const bool up = dir == Direction::kAscending;
    ASSERT_TRUE(stack.Top().Set(B(up ? "a" : "e"), B("top")));
    ASSERT_TRUE(stack.Base().Set(B("c"), B("base")));
    auto it = stack.Top().Iterate({}, dir);
    ASSERT_TRUE(it);
    std::vector<core::Bytes> met;
    for (; (*it)->Valid(); (*it)->Next()) {
      met.emplace_back((*it)->Key().begin(), (*it)->Key().end());
      if (met.size() == 1) {
        ASSERT_TRUE(stack.Base().Delete(B("c")));
        ASSERT_TRUE(stack.Base().Set(B(up ? "b" : "d"), B("base")));
      }
    }
    ASSERT_TRUE((*it)->Close());
    EXPECT_EQ(met, up ? (std::vector<core::Bytes>{B("a"), B("b")})
                      : (std::vector<core::Bytes>{B("e"), B("d")}));
  }
}

TEST_P(KVStoreSuite, DestroyingAnOpenWalkReleasesTheStore) {
  stack_.Fill({{B("a"), B("1")}, {B("b"), B("2")}});
  {
    auto it = store().Ascending({}, std::nullopt);
    ASSERT_TRUE(it);
    ASSERT_TRUE((*it)->Valid());
    ASSERT_TRUE(store().Delete(B("a")));
  }
  // With no walk open, the deleted row is gone for good and the store stays consistent.
  EXPECT_EQ(Keys(Drain(store().Ascending({}, std::nullopt))), (std::vector<core::Bytes>{B("b")}));
  if (MemoryStore* memory = stack_.MemoryBase(); memory != nullptr && GetParam().depth == 0) {
    EXPECT_EQ(memory->Size(), 1u);
  }
}


TEST_P(KVStoreSuite, PointReadsFollowRowsDeletedAndWrittenAgainUnderAnOpenWalk) {
  // A row deleted while a walk is open stays in the store marked dead until the walk closes:
  // point reads, writes and the later removal must all treat it as the row it is.
  stack_.Fill({{B("a"), B("1")}, {B("b"), B("2")}, {B("c"), B("3")}});
  {
    auto it = store().Ascending({}, std::nullopt);
    ASSERT_TRUE(it);
    ASSERT_TRUE(store().Delete(B("b")));
    EXPECT_FALSE(store().Get(B("b"))->has_value());
    EXPECT_FALSE(*store().Has(B("b")));
    ASSERT_TRUE(store().Set(B("b"), B("again")));
    EXPECT_EQ(*store().Get(B("b")), B("again"));
    ASSERT_TRUE(store().Delete(B("c")));
    ASSERT_TRUE(store().Delete(B("b")));
    ASSERT_TRUE(store().SetOwned(B("b"), B("owned")));
    ASSERT_TRUE((*it)->Close());
  }
  EXPECT_EQ(*store().Get(B("b")), B("owned"));
  EXPECT_FALSE(*store().Has(B("c")));
  ASSERT_TRUE(store().Set(B("c"), B("new")));
  ASSERT_TRUE(store().Delete(B("a")));
  EXPECT_EQ(Drain(store().Ascending({}, std::nullopt)),
            (std::vector<std::pair<core::Bytes, core::Bytes>>{{B("b"), B("owned")},
                                                              {B("c"), B("new")}}));
  if (MemoryStore* memory = stack_.MemoryBase(); memory != nullptr && GetParam().depth == 0) {
    EXPECT_EQ(memory->Size(), 2u);
  }
}

}  // namespace zelk::chain::testing
