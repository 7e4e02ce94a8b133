/*
 * Sends whole create messages through CreateStorageIntent and follows them to the stored intent,
 * the miners' bookings, the charge and the events. IntentMessage builds a message that the tests
 * then edit, and the fixture supplies the miners, a settable quote and a list of the charges made.
 * The first tests cover the message checks and their limits, the next ones the choice of miners,
 * and the last ones payment from the account or from an upload session. Miners must be added
 * first, since an intent without a feasible set is refused.
 */
#include "x/storage/keeper/upload/intents/create_storage_intent.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/encoding/bech32.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/upload/sessions/session_rules.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::IntentMessage;
using testing::KeeperFixture;
using testing::kNow;

constexpr uint32_t kMiB = 1 << 20;

// The response carries the id as plain bytes; the copy relies on there being 32 of them.
Hash IdOf(const MsgCreateIntentResponse& r) {
  Hash h{};
  std::copy(r.IntentId.begin(), r.IntentId.end(), h.begin());
  return h;
}

// How many store rows exist, to show a refused message wrote nothing.
size_t RowCount(KeeperFixture& f) {
  auto it = f.Store().Ascending({}, std::nullopt);
  size_t n = 0;
  for (; (*it)->Valid(); (*it)->Next()) ++n;
  EXPECT_TRUE((*it)->Close());
  return n;
}

// The text is well-formed bech32 with one byte too many, so it decodes and the refusal comes from
// the address length check, not from the decoder.
std::string Bech32Of21Bytes() {
  auto text = encoding::ConvertAndEncode(encoding::kAccountPrefix, core::Bytes(21, 7));
  return text ? *text : "";
}

// One edit to a message that is otherwise accepted, and the full error text it must produce.
struct RefusalCase {
  const char* name;
  std::function<void(MsgCreateIntent&)> edit;
  std::string error;
};

// Some edits upset more than one check: a file size of 0 also disagrees with the segment sizes.
// The expected text then fixes which check comes first, so moving a check can break a case here.
TEST(CreateStorageIntentTest, MessageChecksRefuseInOrder) {
  const Address owner = Addr(0x11);
  const std::vector<RefusalCase> cases = {
      {"signer not bech32", [](MsgCreateIntent& m) { m.Signer = "nope"; },
       "invalid signer: " + encoding::AccountBytesFromBech32("nope").error().Text()},
      {"signer of 21 bytes",
       [](MsgCreateIntent& m) {
         m.Signer = Bech32Of21Bytes();
       },
       "signer must be a 20-byte address"},
      {"file name too long", [](MsgCreateIntent& m) { m.FileName.assign(513, 'a'); },
       "file name exceeds 512 bytes"},
      {"file size zero", [](MsgCreateIntent& m) { m.FileSize = 0; },
       "file size 0 is outside the bounds"},
      {"file size above the cap", [](MsgCreateIntent& m) { m.FileSize = 2'516'582'401; },
       "file size 2516582401 is outside the bounds"},
      {"leaf size", [](MsgCreateIntent& m) { m.LeafSize = 1024; }, "leaf size 1024, want 4096"},
      {"negative duration", [](MsgCreateIntent& m) { m.DurationSeconds = -1; },
       "duration -1 exceeds 946080000"},
      {"duration past 30 years", [](MsgCreateIntent& m) { m.DurationSeconds = 946'080'001; },
       "duration 946080001 exceeds 946080000"},
      {"first segment over 16 MiB",
       [](MsgCreateIntent& m) {
         // The message is built anew so that its file size, roots and hashes belong to the new
         // segment, leaving one byte over 16,777,216 as the reason for refusal.
         m = IntentMessage(Addr(0x11), {16 * kMiB + 1});
       },
       "segment size 16777217 outside 1..16777216"},
      {"later segment of the wrong size",
       [](MsgCreateIntent& m) {
         // After the first 4,000,000 bytes 6,000,000 are left, so segment 1 must again have
         // 4,000,000. A smaller size is open only to the segment that ends the file.
         m = IntentMessage(Addr(0x11), {4'000'000, 3'000'000, 3'000'000});
       },
       "segment 1 size 3000000, want 4000000"},
      {"sizes short of the file",
       [](MsgCreateIntent& m) { m.FileSize += 1; },
       "segment sizes total 2000, want file size 2001"},
      {"file root of other segments",
       [](MsgCreateIntent& m) { m.FileRoot[0] ^= 1; },
       "file_root does not match the segment roots"},
      {"file root short", [](MsgCreateIntent& m) { m.FileRoot.pop_back(); },
       "file_root must be 32 bytes"},
      {"a shard hash missing", [](MsgCreateIntent& m) { m.ShardHashes.pop_back(); },
       "shard_hashes has 11 entries, want 12"},
      {"a shard hash of 31 bytes", [](MsgCreateIntent& m) { m.ShardHashes[7].pop_back(); },
       "shard_hashes[7] must be 32 bytes"},
      {"shard hashes against the root",
       [](MsgCreateIntent& m) { std::swap(m.ShardHashes[6], m.ShardHashes[7]); },
       "segment 1 shard hashes do not match its root"},
      {"unknown algorithm", [](MsgCreateIntent& m) { m.Encryption.AlgorithmId = 2; },
       "encryption algorithm 2 is not registered"},
      {"key envelope of 31 bytes",
       [](MsgCreateIntent& m) { m.Encryption.KeyEnvelopeId.assign(31, 1); },
       "key_envelope_id must be 32 bytes"},
      {"encrypted with a zero key hash",
       [](MsgCreateIntent& m) {
         // The envelope is set and the key hash has the right length, so the zero key hash alone
         // causes the refusal.
         m.Encryption.AlgorithmId = 1;
         m.Encryption.KeyEnvelopeId.assign(32, 1);
         m.Encryption.KeyHash.assign(32, 0);
       },
       "encrypted intent requires key envelope and key hash"},
      {"deadline at the block time", [](MsgCreateIntent& m) { m.DeadlineUnix = kNow; },
       "upload deadline 1700000000 is outside the accepted window"},
      {"deadline a second past 30 days",
       [](MsgCreateIntent& m) { m.DeadlineUnix = kNow + 2'592'001; },
       "upload deadline 1702592001 is outside the accepted window"},
      {"locked fee one wei over the quote",
       [](MsgCreateIntent& m) { m.LockedFee = core::BigInt(1001); },
       "locked fee 1001 does not equal quote 1000"},
      {"locked fee one wei under the quote",
       [](MsgCreateIntent& m) { m.LockedFee = core::BigInt(999); },
       "locked fee 999 does not equal quote 1000"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperFixture f;
    // A storage fee of 1,000 and a service fee of 50. The locked fee is held against the 1,000
    // only, so the last two cases miss it by one on either side.
    f.economics.quote = {core::BigInt(1000), core::BigInt(50)};
    // Three miners with 2^40 bytes of room, so that a shortage of miners cannot be what refuses a
    // case.
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    // Counted after the miners are stored, since their records are rows too.
    const size_t before = RowCount(f);
    MsgCreateIntent m = IntentMessage(owner, {1000, 1000});
    c.edit(m);
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_EQ(RowCount(f), before);
    // The locked fee cases get as far as the quote, yet no charge may have been made.
    EXPECT_TRUE(f.economics.calls.empty());
  }
}

// 42 segments give 252 receipts and stay under the cap of 256; 43 give 258. The third case shows
// that the cap binds only when auto-finalize is asked for.
TEST(CreateStorageIntentTest, AutoFinalizeReceiptCap) {
  struct Case {
    size_t segments;
    bool auto_finalize;
    bool ok;
  };
  for (const Case c : {Case{42, true, true}, Case{43, true, false}, Case{43, false, true}}) {
    SCOPED_TRACE(c.segments);
    KeeperFixture f;
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    MsgCreateIntent m = IntentMessage(Addr(0x11), std::vector<uint32_t>(c.segments, 4096));
    m.AutoFinalize = c.auto_finalize;
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Text());
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "auto-finalize intent exceeds receipt cap");
    }
  }
}

// A deadline of 0 becomes one day after the block time. The other two are the last and the first
// second accepted; their neighbours outside the window, 2,592,001 seconds ahead and the block time
// itself, are refused in MessageChecksRefuseInOrder.
TEST(CreateStorageIntentTest, DeadlineWindowEdges) {
  struct Case {
    int64_t deadline;
    int64_t stored;
  };
  for (const Case c : {Case{0, kNow + 86'400}, Case{kNow + 2'592'000, kNow + 2'592'000},
                       Case{kNow + 1, kNow + 1}}) {
    SCOPED_TRACE(c.deadline);
    KeeperFixture f;
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    MsgCreateIntent m = IntentMessage(Addr(0x11), {1000});
    m.DeadlineUnix = c.deadline;
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    ASSERT_TRUE(got) << got.error().Text();
    auto intent = GetIntent(f.keeper, ctx, IdOf(*got));
    ASSERT_TRUE(intent && intent->found);
    EXPECT_EQ(intent->value.DeadlineUnix, c.stored);
    // The marker is filed under the stored deadline, so for a message with 0 it is found under the
    // default and not under 0.
    auto marker = f.Store().Get(UploadDeadlineKey(c.stored, IdOf(*got)));
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, std::optional<core::Bytes>(core::Bytes{1}));
  }
}

// Three, two and one miners with room: the stored segment plans name distinct miners in the
// shared pairs, with the tier's required count and cap, and each miner reserves its shards.
TEST(CreateStorageIntentTest, AssignmentByAvailableMiners) {
  // The free bytes of the miners, then the distinct miners a segment must have and the shards one
  // miner may hold. The last two multiply to six in the cases below.
  struct Case {
    std::vector<uint64_t> capacities;
    uint8_t required;
    uint8_t max_per_miner;
  };
  // Six shards of 1,000,000 bytes need 6,000,000 in all, exactly what the capacities of a case add
  // up to. The assignment therefore succeeds only if it fills the miners to the last byte.
  const uint32_t size = 4'000'000;  // shard size 1,000,000
  for (const Case& c : {Case{{2'000'000, 2'000'000, 2'000'000}, 3, 2},
                        Case{{3'000'000, 3'000'000}, 2, 3},
                        Case{{6'000'000}, 1, 6}}) {
    SCOPED_TRACE(c.capacities.size());
    KeeperFixture f;
    for (size_t i = 0; i < c.capacities.size(); ++i) {
      f.AddMiner(static_cast<uint32_t>(i + 1), c.capacities[i]);
    }
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, IntentMessage(Addr(0x11), {size}));
    ASSERT_TRUE(got) << got.error().Text();
    auto seg = GetSegmentState(f.keeper, ctx, IdOf(*got), 0, true);
    ASSERT_TRUE(seg && seg->found);
    EXPECT_EQ(seg->value.RequiredDistinct, c.required);
    EXPECT_EQ(seg->value.MaxShardsPerMiner, c.max_per_miner);
    EXPECT_EQ(seg->value.ShardHashes, testing::ShardHashesOf(1, 0));
    std::map<uint32_t, int> per;
    for (uint32_t id : seg->value.MinerIDs) ++per[id];
    EXPECT_EQ(per.size(), c.required);
    // The miners repeat with a period of the required count. For three miners this compares shards
    // 0 and 3, 1 and 4, 2 and 5; for one miner it compares neighbours, so all six must match.
    for (size_t s = 0; s + c.required < 6; ++s) {
      EXPECT_EQ(seg->value.MinerIDs[s], seg->value.MinerIDs[s + c.required]);
    }
    for (const auto& [id, n] : per) {
      EXPECT_EQ(n, c.max_per_miner);
      // The miner's total and its aggregate for this intent agree because this is the only intent
      // it has: with three miners, two shards make 2,000,000 in both.
      EXPECT_EQ(f.GetMiner(id).ReservedBytes, uint64_t(n) * 1'000'000);
      auto agg = GetMinerIntentAggregate(f.keeper, ctx, IdOf(*got), id);
      ASSERT_TRUE(agg && agg->found);
      EXPECT_EQ(agg->value.ReservedBytes, uint64_t(n) * 1'000'000);
    }
  }
}

// A host's own assigner is asked with the segments' sizes and the new id; its miners are the
// ones booked, and its refusal refuses the intent with nothing written.
TEST(CreateStorageIntentTest, AGivenAssignerChoosesTheMiners) {
  KeeperFixture f;
  // One miner more than a segment needs, so that leaving out miner 1 is a visible choice of the
  // assigner.
  for (uint32_t id = 1; id <= 4; ++id) f.AddMiner(id, 1ull << 40);
  std::vector<std::vector<uint32_t>> asked_sizes;
  std::vector<Hash> asked_ids;
  bool refuse = false;
  // The captures are by reference, so setting refuse later changes how this same assigner answers,
  // and the test can read what it was asked.
  const SegmentAssigner last_three = [&](const Keeper&, chain::Context&,
                                         std::span<const uint32_t> sizes,
                                         const Hash& id) -> core::Result<IntentAssignment> {
    asked_sizes.emplace_back(sizes.begin(), sizes.end());
    asked_ids.push_back(id);
    if (refuse) return core::Fail("no miners today");
    IntentAssignment a;
    for (uint32_t size : sizes) {
      SegmentAssignment seg;
      seg.miner_ids = {2, 3, 4, 2, 3, 4};
      seg.required = 3;
      seg.max_per_miner = 2;
      a.segments.push_back(seg);
      // A segment of 4,000 bytes has shards of 1,000, so each of the three miners reserves 2,000
      // for its two shards.
      for (uint32_t m : {2u, 3u, 4u}) a.reservations[m] += 2 * AssignmentShardSize(size);
    }
    return a;
  };
  chain::Context ctx = f.Ctx();
  auto got = CreateStorageIntent(f.keeper, ctx, IntentMessage(Addr(0x11), {4000}),
                                 kCommitModePinned, last_three);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(asked_ids.size(), 1u);
  // The id handed to the assigner is the id returned, so it has to be derived before the miners
  // are chosen.
  EXPECT_EQ(asked_ids[0], IdOf(*got));
  EXPECT_EQ(asked_sizes[0], std::vector<uint32_t>{4000});
  auto seg = GetSegmentState(f.keeper, ctx, IdOf(*got), 0, true);
  ASSERT_TRUE(seg && seg->found);
  EXPECT_EQ(seg->value.MinerIDs, (std::array<uint32_t, 6>{2, 3, 4, 2, 3, 4}));
  EXPECT_EQ(f.GetMiner(1).ReservedBytes, 0u);
  EXPECT_EQ(f.GetMiner(3).ReservedBytes, 2000u);

  refuse = true;
  // The accepted intent has its rows by now; the refused one must add none to them.
  const size_t rows = RowCount(f);
  auto refused = CreateStorageIntent(f.keeper, ctx, IntentMessage(Addr(0x11), {4000}, 2),
                                     kCommitModePinned, last_three);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "no miners today");
  EXPECT_EQ(RowCount(f), rows);
}

// The quote's two fees are passed to one ChargeCreate call for the signer, and the same numbers
// reach the stored intent and the event.
TEST(CreateStorageIntentTest, AccountPathChargesTheQuoteAndEmits) {
  KeeperFixture f;
  f.economics.quote = {core::BigInt(1000), core::BigInt(50)};
  f.economics.policy.CancellationFeeBPS = 300;
  for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
  MsgCreateIntent m = IntentMessage(Addr(0x11), {1000, 500});
  m.DurationSeconds = 0;  // permanent storage on the account path
  m.Signer = testing::Bech32(Addr(0x11));
  // The height of 77 is there to be found again as CreatedHeight.
  chain::Context ctx = f.Ctx(kNow, 77);
  auto got = CreateStorageIntent(f.keeper, ctx, m);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(f.economics.calls.size(), 1u);
  EXPECT_EQ(f.economics.calls[0],
            (fakes::EconomicsCall{"ChargeCreate", Addr(0x11), core::BigInt(1000),
                                  core::BigInt(50)}));
  auto intent = GetIntent(f.keeper, ctx, IdOf(*got));
  ASSERT_TRUE(intent && intent->found);
  EXPECT_EQ(intent->value.LockedFee, Amount(core::BigInt(1000)));
  // On this path the rate comes from the economics policy; a session-backed intent takes its rates
  // from the session snapshot.
  EXPECT_EQ(intent->value.Policy.CancellationFeeBPS, 300);
  EXPECT_EQ(intent->value.Policy.DurationSeconds, 0u);
  // The common size is that of the first segment; the last one has only 500 bytes.
  EXPECT_EQ(intent->value.SegmentSize, 1000u);
  EXPECT_EQ(intent->value.SegmentCount, 2);
  EXPECT_EQ(intent->value.CreatedHeight, 77u);
  EXPECT_EQ(intent->value.CommitMode, kCommitModePinned);
  EXPECT_EQ(intent->value.AccessStatus, kAccessStatusPublic);
  EXPECT_TRUE(intent->value.ServiceFeePaid);
  EXPECT_FALSE(intent->value.HasSession);
  const auto& events = f.events.Events();
  // One event only: the session event must not appear for an intent paid from the account.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "ostrel.storage_create_intent");
  ASSERT_EQ(events[0].attributes.size(), 5u);
  EXPECT_EQ(events[0].attributes[0].value, core::HexEncode(IdOf(*got)));
  EXPECT_EQ(events[0].attributes[1].value, m.Signer);
  // The file size is the sum of the segments, 1,000 and 500.
  EXPECT_EQ(events[0].attributes[2].value, "1500");
  EXPECT_EQ(events[0].attributes[3].value, "1000");
  EXPECT_EQ(events[0].attributes[4].value, "50");
  // The same message again gets the next counter, so another id.
  auto again = CreateStorageIntent(f.keeper, ctx, m);
  // The second call passes with an identical message because the id also depends on the counter,
  // so equal content is not treated as a duplicate.
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_NE(IdOf(*again), IdOf(*got));
}

// A session snapshot priced per byte and day: storage fee = size x days + 10, bundle = 5 + 2 + 3.
FeeSnapshot PricedSnapshot() {
  FeeSnapshot s;
  s.SchemaVersion = 2;
  s.BaseFeePerBytePerDay = core::BigInt(1);
  s.FixedFeePerIntent = core::BigInt(10);
  s.CreateIntentFeeFloor = core::BigInt(5);
  s.BatchCommitFee = core::BigInt(2);
  s.FinalizeFee = core::BigInt(3);
  // Three different rates, so that a mix-up between the fields would show in the stored policy.
  s.CancellationFeeBps = 111;
  s.VoluntaryCancellationFeeBPS = 222;
  s.EarlyTerminationFeeBPS = 333;
  s.PermanentReserveBPS = 2000;
  return s;
}

// Stores an active session directly, with the snapshot above and an expiry one hour after kNow.
// The gas budget is zero, so the whole locked amount is available for fees. On failure it reports
// and returns the zero hash, because a function with a return value cannot use ASSERT_TRUE.
Hash OpenSession(KeeperFixture& f, const Address& owner, int64_t fee_budget, uint32_t planned) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = owner;
  s.TotalLocked = core::BigInt(fee_budget);
  s.FeeRemaining = core::BigInt(fee_budget);
  s.GasBudget = core::BigInt(0);
  s.FeeSnapshot = PricedSnapshot();
  s.CreatedAtUnix = kNow;
  s.ExpiresUnix = kNow + 3600;
  s.PlannedIntents = planned;
  chain::Context ctx = f.Ctx();
  auto got = CreateUploadSession(f.keeper, ctx, s, "");
  EXPECT_TRUE(got) << got.error().Text();
  return got ? got->id : Hash{};
}

TEST(CreateStorageIntentTest, SessionPathPaysFromTheFeeRemaining) {
  // 4,000 bytes for one day: fee 4,010 and bundle 10, 4,020 in all.
  for (int64_t budget : {4020, 4019}) {
    SCOPED_TRACE(budget);
    KeeperFixture f;
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    // Two planned intents leave the count clear of its limit, so the budget alone decides.
    const Hash sid = OpenSession(f, Addr(0x11), budget, 2);
    MsgCreateIntent m = IntentMessage(Addr(0x11), {4000});
    m.SessionId.assign(sid.begin(), sid.end());
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    auto session = GetUploadSession(f.keeper, ctx, sid);
    ASSERT_TRUE(session && session->found);
    if (budget == 4019) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(),
                "upload session record is invalid: session needs 4020 but only 4019 remains");
      // The refusal must come before the session is written back; otherwise a failed intent would
      // use up one of the planned ones.
      EXPECT_EQ(session->value.IntentCount, 0u);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    // 4,020 less the fee of 4,010 and the bundle of 10 leaves nothing, so a budget spent to the
    // last unit is accepted.
    EXPECT_EQ(session->value.FeeRemaining, Amount(core::BigInt(0)));
    EXPECT_EQ(session->value.IntentCount, 1u);
    EXPECT_EQ(session->value.OpenIntents, 1u);
    ASSERT_EQ(f.economics.calls.size(), 1u);
    EXPECT_EQ(f.economics.calls[0].operation, "ChargeSessionIntent");
    // The storage fee and the bundle reach the adapter as two amounts, although the session's
    // budget is checked against their sum.
    EXPECT_EQ(f.economics.calls[0].first, Amount(core::BigInt(4010)));
    EXPECT_EQ(f.economics.calls[0].second, Amount(core::BigInt(10)));
    auto intent = GetIntent(f.keeper, ctx, IdOf(*got));
    ASSERT_TRUE(intent && intent->found);
    EXPECT_TRUE(intent->value.HasSession);
    EXPECT_EQ(intent->value.SessionID, sid);
    // These rates come from the session snapshot, not from the adapter's current policy.
    EXPECT_EQ(intent->value.Policy.CancellationFeeBPS, 111);
    EXPECT_EQ(intent->value.Policy.VoluntaryCancellationFeeBPS, 222);
    EXPECT_EQ(intent->value.Policy.EarlyTerminationFeeBPS, 333);
    const auto& events = f.events.Events();
    // The general event comes first and the session event second, which the index below relies on.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, "ostrel.storage_session_intent_created");
    EXPECT_EQ(events[1].attributes[0].value, core::HexEncode(sid));
  }
}

// Starts from a session that could pay and spoils one thing, in the message or in the stored
// session. The unknown session gives a plain error; the other cases carry the text about an
// invalid record in front.
TEST(CreateStorageIntentTest, SessionRefusals) {
  struct Case {
    const char* name;
    std::function<void(KeeperFixture&, MsgCreateIntent&, const Hash&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"session id of 31 bytes",
       [](KeeperFixture&, MsgCreateIntent& m, const Hash&) { m.SessionId.pop_back(); },
       "upload session record is invalid: session id must be 32 bytes"},
      {"unknown session",
       [](KeeperFixture&, MsgCreateIntent& m, const Hash&) { m.SessionId[0] ^= 1; },
       "upload session not found"},
      {"another owner's session",
       [](KeeperFixture&, MsgCreateIntent& m, const Hash&) {
         // The new signer is a valid address, so the refusal comes from comparing it with the
         // session's owner.
         m.Signer = testing::Bech32(Addr(0x22));
       },
       "upload session record is invalid: session is not active for this owner"},
      {"permanent duration",
       [](KeeperFixture&, MsgCreateIntent& m, const Hash&) { m.DurationSeconds = 0; },
       "upload session record is invalid: duration exceeds session snapshot"},
      {"planned intents used up",
       [](KeeperFixture& f, MsgCreateIntent&, const Hash& sid) {
         chain::Context ctx = f.Ctx();
         auto s = GetUploadSession(f.keeper, ctx, sid);
         // A count equal to the plan is already full, as the quote refuses from IntentCount >=
         // PlannedIntents on.
         s->value.IntentCount = s->value.PlannedIntents;
         ASSERT_TRUE(SetUploadSession(f.keeper, ctx, sid, s->value));
       },
       "upload session record is invalid: session planned intent count reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperFixture f;
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    // The budget is far above the 4,020 this intent would cost, so money is not the reason for a
    // refusal.
    const Hash sid = OpenSession(f, Addr(0x11), 1'000'000, 1);
    MsgCreateIntent m = IntentMessage(Addr(0x11), {4000});
    m.SessionId.assign(sid.begin(), sid.end());
    // The edit comes after the session id is filled in, since two of the cases damage that id.
    c.edit(f, m, sid);
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// The session expires 3,600 seconds after kNow. At that very second the intent is accepted, and
// one second later it is refused.
TEST(CreateStorageIntentTest, SessionExpiringThisSecondStillPays) {
  for (int64_t late : {0, 1}) {
    SCOPED_TRACE(late);
    KeeperFixture f;
    for (uint32_t id = 1; id <= 3; ++id) f.AddMiner(id, 1ull << 40);
    const Hash sid = OpenSession(f, Addr(0x11), 1'000'000, 3);
    MsgCreateIntent m = IntentMessage(Addr(0x11), {4000});
    m.SessionId.assign(sid.begin(), sid.end());
    // The deadline moves along with the later block time; a deadline behind the clock would refuse
    // both cases for another reason.
    m.DeadlineUnix = kNow + 3600 + late + 10;
    chain::Context ctx = f.Ctx(kNow + 3600 + late);
    auto got = CreateStorageIntent(f.keeper, ctx, m);
    EXPECT_EQ(got.has_value(), late == 0) << (got ? "" : got.error().Text());
  }
}

// The message is sound, so the refusal comes from the assignment. The empty list of charges shows
// that the miners are chosen before the adapter is asked to take payment.
TEST(CreateStorageIntentTest, NoMinersNoIntent) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto got = CreateStorageIntent(f.keeper, ctx, IntentMessage(Addr(0x11), {4000}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "storage assignment has no feasible miner set");
  EXPECT_TRUE(f.economics.calls.empty());
}

}  // namespace
}  // namespace zelk::storage::keeper
