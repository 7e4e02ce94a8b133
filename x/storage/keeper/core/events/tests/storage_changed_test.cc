/*
 * Tests the event that emitStorageChanged appends: its readable attributes, the encoded detail
 * beside them, the limits of the amount and its behaviour inside branches. AutoFinalize supplies
 * one set of facts in which a test varies the amount or a few fields. Attr reads an attribute by
 * key, and DetailOf decodes the hex "detail" attribute back into a message, so both forms of the
 * same facts can be compared.
 */
#include "x/storage/keeper/core/events/storage_changed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "platform/proto/message.h"
#include "proto/zelk/storage/events.zpb.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::BlockHarness;
using fakes::KeeperHarness;

Hash Id(uint8_t fill) {
  Hash h{};
  h.fill(fill);
  return h;
}

// Writes the number big-endian into the first four bytes and leaves the other 28 zero: 42 is 0x2a,
// so the name starts 00 00 00 2a.
Hash MinerName(uint32_t id) {
  Hash h{};
  h[0] = static_cast<uint8_t>(id >> 24);
  h[1] = static_cast<uint8_t>(id >> 16);
  h[2] = static_cast<uint8_t>(id >> 8);
  h[3] = static_cast<uint8_t>(id);
  return h;
}

StorageChangedFacts AutoFinalize(Amount amount) {
  StorageChangedFacts f;
  f.operation = "autoFinalize";
  f.amount = std::move(amount);
  f.domain = "deal";
  f.counterparty = "cosmos1owner";
  // The subject and the intent share one id here, so these tests cannot notice the two being
  // swapped; the receipt and result counts do differ.
  f.subject_id = Id(0xAA);
  f.intent_id = Id(0xAA);
  f.miner_id = MinerName(42);
  f.receipt_count = 6;
  f.result_count = 1;
  return f;
}

std::string Attr(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  // A marker and not an empty string, so that an absent attribute cannot pass for one with an
  // empty value.
  return "<missing>";
}

StorageChangedDetail DetailOf(const chain::Event& e) {
  StorageChangedDetail d;
  auto bytes = core::HexDecode(Attr(e, "detail"));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns one. The `if` below keeps a failed decode from being
  // dereferenced.
  EXPECT_TRUE(bytes);
  if (bytes) {
    EXPECT_TRUE(proto::UnmarshalFresh(d, *bytes));
  }
  return d;
}

// Shifts a BigInt, since the powers needed here, 2^256 and 2^300, do not fit a built-in integer.
core::BigInt Pow2(unsigned n) { return core::BigInt(1) << n; }

TEST(StorageChanged, CarriesItsAttributesInOrder) {
  KeeperHarness h;
  ASSERT_TRUE(emitStorageChanged(h.keeper, h.ctx, AutoFinalize(core::BigInt(1234))));
  ASSERT_EQ(h.events.Events().size(), 1u);
  const chain::Event& e = h.events.Events()[0];
  EXPECT_EQ(e.type, "ostrel.storage_changed");
  std::vector<std::string> keys;
  for (const auto& a : e.attributes) keys.push_back(a.key);
  // Comparing vectors checks the order as well as the names, so adding, dropping or moving an
  // attribute fails here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"operation", "subject_id", "intent_id", "detail", "amount",
                                      "via_facade", "domain", "actor", "counterparty", "miner_id",
                                      "receipt_count", "result_count"}));
  // The id is 32 bytes of 0xAA, which makes 64 hex digits 'a'.
  const std::string id_hex(64, 'a');
  EXPECT_EQ(Attr(e, "operation"), "autoFinalize");
  EXPECT_EQ(Attr(e, "subject_id"), id_hex);
  EXPECT_EQ(Attr(e, "intent_id"), id_hex);
  EXPECT_EQ(Attr(e, "amount"), "1234");
  EXPECT_EQ(Attr(e, "via_facade"), "false");
  EXPECT_EQ(Attr(e, "domain"), "deal");
  EXPECT_EQ(Attr(e, "actor"), chain::ModuleAddressBech32("storagev2"));
  EXPECT_EQ(Attr(e, "counterparty"), "cosmos1owner");
  // Four bytes of number give the 8 digits 0000002a; the 28 zero bytes after them give the other
  // 56.
  EXPECT_EQ(Attr(e, "miner_id"), "0000002a" + std::string(56, '0'));
  EXPECT_EQ(Attr(e, "receipt_count"), "6");
  EXPECT_EQ(Attr(e, "result_count"), "1");

  const StorageChangedDetail d = DetailOf(e);
  EXPECT_EQ(d.Operation, "autoFinalize");
  EXPECT_EQ(d.SubjectId, core::Bytes(32, 0xAA));
  EXPECT_EQ(d.IntentId, core::Bytes(32, 0xAA));
  EXPECT_EQ(core::HexEncode(d.MinerId), "0000002a" + std::string(56, '0'));
  EXPECT_EQ(d.ReceiptCount, 6u);
  EXPECT_EQ(d.ResultCount, 1u);
  EXPECT_FALSE(d.ViaFacade);
  // 1234 is 0x04d2, two bytes at the end of a 32-byte big-endian number: 60 zero digits and then
  // 04d2.
  EXPECT_EQ(core::HexEncode(d.Amount), std::string(60, '0') + "04d2");
}

TEST(StorageChanged, AmountsAreThirtyTwoBytesInTheDetail) {
  struct Case {
    std::string name;
    Amount amount;
    std::string attribute;
    std::string detail_hex;
  };
  // Covers both ends of the accepted range. 2^256 - 1 fills all 32 bytes, hence 64 digits 'f', and
  // an absent amount must look the same as an explicit zero.
  const std::vector<Case> cases = {
      {"absent counts as zero", std::nullopt, "0", std::string(64, '0')},
      {"zero", core::BigInt(0), "0", std::string(64, '0')},
      {"the largest", Pow2(256) - 1, (Pow2(256) - 1).str(), std::string(64, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    ASSERT_TRUE(emitStorageChanged(h.keeper, h.ctx, AutoFinalize(c.amount)));
    ASSERT_EQ(h.events.Events().size(), 1u);
    EXPECT_EQ(Attr(h.events.Events()[0], "amount"), c.attribute);
    EXPECT_EQ(core::HexEncode(DetailOf(h.events.Events()[0]).Amount), c.detail_hex);
  }
}

TEST(StorageChanged, AnAmountOutsideUint256EmitsNothing) {
  // 2^256 is the first value too large and -1 the first too small; 2^300 lies well beyond the
  // range.
  for (const core::BigInt& amount : {Pow2(256), core::BigInt(-1), Pow2(300)}) {
    SCOPED_TRACE(amount.str());
    KeeperHarness h;
    auto s = emitStorageChanged(h.keeper, h.ctx, AutoFinalize(amount));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "storage event amount is outside uint256");
    // The error alone is not enough: the event list must also have stayed empty.
    EXPECT_TRUE(h.events.Events().empty());
  }
}

TEST(StorageChanged, ReachesTheBlockOnlyWithItsBranch) {
  BlockHarness b;
  // Runs inside the harness's end of block, so the result is read from the block's own events and
  // not from a context the test holds.
  b.end_block = [&](chain::Context& ctx) -> core::Status {
    {
      // A dropped branch takes its event with it.
      auto dropped = b.keeper.cacheContext(ctx);
      StorageChangedFacts f = AutoFinalize(core::BigInt(1));
      // Given another operation than the second event, so that the list of names at the end shows
      // which of the two got through.
      f.operation = "expireChallenge";
      f.domain = "proof";
      if (auto s = emitStorageChanged(b.keeper, dropped->Ctx(), f); !s) return s;
    }
    auto branch = b.keeper.cacheContext(ctx);
    if (auto s = emitStorageChanged(b.keeper, branch->Ctx(), AutoFinalize(core::BigInt(2))); !s) {
      return s;
    }
    branch->Write();
    return {};
  };
  auto block = b.RunBlock();
  ASSERT_TRUE(block);
  std::vector<std::string> operations;
  // Other events of the block are skipped by type; of the two emitted here, just the one from the
  // written branch may remain.
  for (const chain::Event& e : block->end_block_events) {
    if (e.type == "ostrel.storage_changed") operations.push_back(Attr(e, "operation"));
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"autoFinalize"}));
}

}  // namespace
}  // namespace zelk::storage::keeper
