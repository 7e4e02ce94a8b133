/*
 * Exercises batch commits end to end through BatchCommitStorage, with one test that calls
 * CommitSlot directly. A test usually seeds an intent into a CommitFixture, builds a signed batch
 * from (segment, shard) cells, commits it at a chosen time and height, then reads the records back
 * from the store. Refusal cases compare the exact error text, so they also pin which check is
 * reached first when a batch breaks several rules.
 */
#include "x/storage/keeper/upload/commits/batch_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/commit_slot.h"
#include "x/storage/keeper/upload/commits/commit_work.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr std::string_view kVectors = "testing/vectors/batch_commit/batch_commit.json";

// Builds the intent from the vector file, so ids, sizes, miners and shard hashes come from the
// same source as the expected roots and digests.
SeededIntent FromVectors() {
  const auto& v = vectors::VectorFile(kVectors);
  SeededIntent s;
  s.id = HashOf(v["intent_id"].get<std::string>());
  s.file_size = v["file_size"].get<uint64_t>();
  s.segment_size = v["segment_size"].get<uint32_t>();
  for (const auto& seg : v["assignment"]) {
    std::array<uint32_t, 6> m{};
    for (size_t i = 0; i < 6; ++i) m[i] = seg[i].get<uint32_t>();
    s.miners.push_back(m);
  }
  for (const auto& seg : v["shard_hashes"]) {
    std::array<Hash, 6> h{};
    for (size_t i = 0; i < 6; ++i) h[i] = HashOf(seg[i].get<std::string>());
    s.shard_hashes.push_back(h);
  }
  return s;
}

// A three-segment intent of 1000-byte segments over miners 1, 2 and 3.
SeededIntent Small() {
  SeededIntent s;
  s.id.fill(0x77);
  s.file_size = 3000;
  s.segment_size = 1000;
  for (uint32_t g = 0; g < 3; ++g) {
    s.miners.push_back({1, 2, 3, 1, 2, 3});
    std::array<Hash, 6> h{};
    // Gives the eighteen shards distinct hashes that can be worked out by hand: segment 2, shard 5
    // is filled with 0x10 * 3 + 5 = 0x35, the value a refusal case below relies on.
    for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0x10 * (g + 1) + i));
    s.shard_hashes.push_back(h);
  }
  return s;
}

// A gtest ASSERT cannot be used in a function that returns a value, so a missing summary is
// recorded as a failure and an empty one is returned for the caller to go on with.
CommitSummary SummaryOf(CommitFixture& f, chain::Context& ctx) {
  auto s = GetCommitSummary(f.keeper, ctx, f.seeded.id, static_cast<uint16_t>(f.seeded.miners.size()));
  EXPECT_TRUE(s && s->found);
  return s ? s->value : CommitSummary{};
}

// The marker for a missing key differs from an empty value, so a comparison that fails shows which
// of the two happened.
std::string Attr(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return "<absent>";
}

// The batches run in order on one fixture, at heights 10 and 11, so the second is checked on top
// of the receipts of the first.
TEST(BatchCommit, TwoBatchesMatchIndependentVectors) {
  CommitFixture f;
  f.Seed(FromVectors());
  const auto& batches = vectors::VectorFile(kVectors)["batches"];
  ASSERT_EQ(batches.size(), 2u);
  for (size_t b = 0; b < batches.size(); ++b) {
    SCOPED_TRACE(b);
    const auto& v = batches[b];
    std::vector<Cell> cells;
    for (const auto& r : v["rows"]) {
      cells.emplace_back(r[0].get<uint16_t>(), r[1].get<uint8_t>());
    }
    const int64_t height = 10 + static_cast<int64_t>(b);
    chain::Context ctx = f.Ctx(kNow, height);
    // Takes out the events of the seeding or of the batch before, so that the count of one below
    // covers this commit alone.
    f.events.Take();
    auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch(cells));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->NewReceipts, v["new_receipts"].get<uint32_t>());
    EXPECT_EQ(resp->CommittedReceipts, v["committed_receipts"].get<uint32_t>());
    EXPECT_EQ(resp->CommittedBytes, v["committed_bytes"].get<uint64_t>());
    EXPECT_EQ(core::HexEncode(resp->ReceiptRoot), v["receipt_root"].get<std::string>());
    const CommitSummary s = SummaryOf(f, ctx);
    EXPECT_EQ(core::HexEncode(s.ReceiptRoot), v["receipt_root"].get<std::string>());
    EXPECT_EQ(core::HexEncode(s.LastCommitHash), v["commit_hash"].get<std::string>());
    EXPECT_EQ(s.UpdatedHeight, static_cast<uint64_t>(height));
    // Each new slot's evidence is its miner's batch digest.
    for (const auto& [g, sh] : cells) {
      const uint32_t miner = f.seeded.miners[g][sh];
      const auto slot = static_cast<uint16_t>(g * 6 + sh);
      auto raw = f.Store().Get(PendingActivationKey(f.seeded.id, miner, slot));
      ASSERT_TRUE(raw && raw->has_value());
      auto p = DecodePendingActivation(**raw);
      ASSERT_TRUE(p);
      if (p->CommittedHeight != static_cast<uint64_t>(height)) continue;  // an earlier batch's
      EXPECT_EQ(core::HexEncode(p->EvidenceHash),
                v["digests"][std::to_string(miner)].get<std::string>());
      // A shard is a quarter of its segment, rounded up: 250 for the first segment, and 76 for a
      // shorter last segment of 301 to 304 bytes.
      EXPECT_EQ(p->ShardSize, g == 0 ? 250u : 76u);
      auto marker = f.Store().Get(MinerSlotKey(miner, f.seeded.id, slot));
      ASSERT_TRUE(marker && marker->has_value());
      EXPECT_EQ(**marker, core::Bytes{0x01});
    }
    ASSERT_EQ(f.events.Events().size(), 1u);
    const chain::Event& e = f.events.Events()[0];
    EXPECT_EQ(e.type, "ostrel.storage_batch_commit");
    EXPECT_EQ(Attr(e, "receipts"), std::to_string(v["new_receipts"].get<uint32_t>()));
    EXPECT_EQ(Attr(e, "committed_receipts"),
              std::to_string(v["committed_receipts"].get<uint32_t>()));
  }
  // All twelve slots held by three miners, two each per segment: covered and diverse.
  chain::Context ctx = f.Ctx(kNow, 12);
  const CommitSummary s = SummaryOf(f, ctx);
  EXPECT_TRUE(s.CoverageReady);
  EXPECT_EQ(s.CoveredSegments, 2);
  EXPECT_EQ(s.DiversityReadySegments, 2);
  EXPECT_EQ(s.DistinctMiners, 3);
  auto in = GetIntent(f.keeper, ctx, f.seeded.id);
  ASSERT_TRUE(in && in->found);
  // Status 4 is the uploaded state, reached because coverage became ready; the same number is
  // named "uploaded" in the stored-state cases below.
  EXPECT_EQ(in->value.Status, 4);
  EXPECT_EQ(in->value.StorageStatus, 2);
  EXPECT_EQ(in->value.ReadyAtUnix, kNow);
}

// Flips a low-s signature to its high-s twin (n - s, v ^ 1), which recovers the same key.
void ToHighS(core::Bytes& sig) {
  static constexpr std::array<uint8_t, 32> kN = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  int borrow = 0;
  // Subtracts s from n byte by byte, starting at the last and least significant one. A negative
  // difference borrows from the next byte: 0x41 - 0x42 gives -1, stored as 255 with a borrow of 1.
  for (int i = 31; i >= 0; --i) {
    int d = int{kN[i]} - int{sig[32 + i]} - borrow;
    borrow = d < 0 ? 1 : 0;
    sig[32 + i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  // Negating s matches a curve point with the opposite y parity, so the recovery id must flip too;
  // otherwise another key would be recovered.
  sig[64] ^= 1;
}

// The same batch must be accepted whichever of the permitted signature encodings the miner used.
TEST(BatchCommit, AcceptsEveryRecoveryFormAndHighS) {
  struct Case {
    std::string name;
    void (*mutate)(core::Bytes&);
  };
  const std::vector<Case> cases = {
      {"v 0 or 1", [](core::Bytes&) {}},
      {"legacy v 27 or 28", [](core::Bytes& s) { s[64] = static_cast<uint8_t>(s[64] + 27); }},
      {"high s", &ToHighS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitFixture f;
    f.Seed(Small());
    // Miner 1 holds both shards 0 and 3 of the segment, so one signature covers both rows and
    // changing Signatures[0] is enough.
    MsgBatchCommit m = f.Batch({{0, 0}, {0, 3}});
    c.mutate(m.Signatures[0].Signature);
    chain::Context ctx = f.Ctx();
    auto resp = BatchCommitStorage(f.keeper, ctx, m);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->NewReceipts, 2u);
  }
}

// Each case spoils a valid batch after it has been signed, without signing it again. The cases
// that alter rows therefore also show that row errors are reported before the signature is
// verified.
TEST(BatchCommit, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    void (*mutate)(MsgBatchCommit&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {"129 receipts",
       [](MsgBatchCommit& m) { m.Receipts.resize(129, m.Receipts[0]); },
       "receipt count 129 outside 1..128"},
      {"no receipts", [](MsgBatchCommit& m) { m.Receipts.clear(); },
       "receipt count 0 outside 1..128"},
      {"recovery id 2", [](MsgBatchCommit& m) { m.Signatures[0].Signature[64] = 29; },
       "miner 1: signature recovery id 2 is invalid"},
      {"64-byte signature", [](MsgBatchCommit& m) { m.Signatures[0].Signature.resize(64); },
       "miner 1: signature must be 65 bytes"},
      {"duplicated slot", [](MsgBatchCommit& m) { m.Receipts.push_back(m.Receipts[1]); },
       "duplicate receipt slot 3"},
      {"slot 17 by a miner not assigned it",
       [](MsgBatchCommit& m) {
         // Slot 17 is segment 2, shard 5 (2 * 6 + 5), which belongs to miner 3, while the copied
         // row names miner 1. The row is added twice, yet the assignment error is expected, so
         // that check comes before the one for duplicates.
         ShardCommit c = m.Receipts[0];
         c.SegmentIndex = 2;
         c.ShardIndex = 5;
         m.Receipts.push_back(c);
         m.Receipts.push_back(c);
       },
       "miner 1 is not assigned slot 17"},
      {"slot 17 twice",
       [](MsgBatchCommit& m) {
         // The first copy agrees with the plan, so nothing but the repetition is wrong with the
         // second. Miner 3 has no signature in this batch either, which places the duplicate check
         // ahead of the one for missing signatures.
         ShardCommit c;
         c.MinerId = 3;  // the assigned holder of segment 2's sixth shard, with its hash
         c.SegmentIndex = 2;
         c.ShardIndex = 5;
         c.ShardHash.assign(32, 0x35);
         m.Receipts.push_back(c);
         m.Receipts.push_back(c);
       },
       "duplicate receipt slot 17"},
      {"segment outside", [](MsgBatchCommit& m) { m.Receipts[0].SegmentIndex = 3; },
       "segment 3 outside intent"},
      {"shard outside", [](MsgBatchCommit& m) { m.Receipts[0].ShardIndex = 6; },
       "shard 6 outside segment"},
      {"hash off the plan", [](MsgBatchCommit& m) { m.Receipts[0].ShardHash[0] ^= 1; },
       "slot 0 shard hash does not match the pinned plan"},
      {"short hash", [](MsgBatchCommit& m) { m.Receipts[0].ShardHash.resize(31); },
       "shard_hash must be 32 bytes"},
      {"signature of a miner without rows",
       [](MsgBatchCommit& m) {
         // The signature bytes are still miner 1's under the label of miner 2. The error concerns
         // the absent rows and not the signer, so the bytes are not judged first.
         m.Signatures.push_back(m.Signatures[0]);
         m.Signatures.back().MinerId = 2;
       },
       "signature for miner 2 has no receipts"},
      {"signature twice", [](MsgBatchCommit& m) { m.Signatures.push_back(m.Signatures[0]); },
       "duplicate signature for miner 1"},
      {"empty signature", [](MsgBatchCommit& m) { m.Signatures[0].Signature.clear(); },
       "missing signature for miner 1"},
      {"other signer",
       [](MsgBatchCommit& m) { m.Signer = Bech32(Addr(0x0D)); }, "intent owner mismatch"},
      {"short intent id", [](MsgBatchCommit& m) { m.IntentId.pop_back(); },
       "intent_id must be 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitFixture f;
    f.Seed(Small());
    MsgBatchCommit m = f.Batch({{0, 0}, {0, 3}});
    c.mutate(m);
    chain::Context ctx = f.Ctx();
    // The summary is captured before the commit and compared as a whole afterwards, so a change to
    // any compared counter, root or height would show.
    const CommitSummary before = SummaryOf(f, ctx);
    auto resp = BatchCommitStorage(f.keeper, ctx, m);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), c.want);
    EXPECT_EQ(SummaryOf(f, ctx), before);
    auto receipt = GetReceipt(f.keeper, ctx, f.seeded.id, 0);
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(receipt->found);
  }
}

// Refusals that come from the stored intent, its records and its miners rather than from the
// message: each case seeds the small intent, changes what it names and commits its rows.
TEST(BatchCommit, TheStoredStateRefusesCommits) {
  struct Case {
    std::string name;
    std::function<void(SeededIntent&)> seed;  // before the intent is written
    std::function<void(CommitFixture&, chain::Context&)> edit;  // after
    std::vector<Cell> cells;
    std::string want;
  };
  // Returns an edit that rewrites the status and mode of the stored intent. The inner lambda
  // captures by value because it runs after this call's parameters are gone.
  const auto set_intent = [](uint8_t status, uint8_t mode) {
    return [=](CommitFixture& f, chain::Context& ctx) {
      Intent in = GetIntent(f.keeper, ctx, f.seeded.id)->value;
      in.Status = status;
      in.CommitMode = mode;
      ASSERT_TRUE(SetIntent(f.keeper, ctx, f.seeded.id, in));
    };
  };
  // An empty `want` marks the case that must succeed: an uploaded intent still takes receipts. In
  // the case with a 2000-byte file, segment 2 starts at 2 * 1000, exactly the file's end, so its
  // shard size is 0 and slot 12 is refused.
  const std::vector<Case> cases = {
      {"active storage", nullptr, set_intent(3, 1), {{0, 0}},
       "intent status 3 does not accept commits"},
      {"finalized", nullptr, set_intent(5, 1), {{0, 0}}, "intent status 5 does not accept commits"},
      {"uploaded", nullptr, set_intent(4, 1), {{0, 0}}, ""},
      {"legacy proof mode", nullptr, set_intent(1, 0), {{0, 0}},
       "legacy-proof commits are not enabled in this binary"},
      {"no commit summary", nullptr,
       [](CommitFixture& f, chain::Context&) {
         ASSERT_TRUE(f.Store().Delete(CommitSummaryKey(f.seeded.id)));
       },
       {{0, 0}}, "commit summary: found=false err=%!w(<nil>)"},
      {"no segment state", nullptr,
       [](CommitFixture& f, chain::Context&) {
         // Segment 0 is left intact, so the first cell is good and the refusal comes from the
         // second cell's segment.
         ASSERT_TRUE(f.Store().Delete(SegmentStateKey(f.seeded.id, 1)));
       },
       {{0, 0}, {1, 2}}, "segment 1: found=false err=%!w(<nil>)"},
      {"segment past the file's end",
       [](SeededIntent& s) { s.file_size = 2000; }, nullptr, {{0, 0}, {2, 0}},
       "slot 12 has invalid shard size"},
      {"draining miner", nullptr,
       [](CommitFixture& f, chain::Context& ctx) {
         // Shard 1 belongs to miner 2 and shard 0 to miner 1, so one draining miner refuses a
         // batch that also holds a row of an active one.
         Miner m = f.GetMiner(2);
         m.Status = kMinerStatusDraining;
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
       },
       {{0, 0}, {0, 1}}, "miner 2 is not active"},
      {"slot held by another miner", nullptr,
       [](CommitFixture& f, chain::Context& ctx) {
         // The stored receipt has the planned hash but names miner 2, so a matching hash alone
         // does not make the slot count as already committed.
         Receipt r{2, f.seeded.shard_hashes[0][0], 3, Hash{}};
         ASSERT_TRUE(PutReceipt(f.keeper, ctx, f.seeded.id, 0, r));
       },
       {{0, 0}}, "slot 0 already holds different content"},
      {"shard reference of another size", nullptr,
       [](CommitFixture& f, chain::Context&) {
         // The commit would bring 250 bytes under this key, and a reference that already says 999
         // cannot be shared with it.
         ASSERT_TRUE(f.Store().Set(ShardRefKey(1, f.seeded.id, f.seeded.shard_hashes[0][0]),
                                   EncodeShardRef(ShardRef{1, 0, 999})));
       },
       {{0, 0}}, "shard ref size mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitFixture f;
    SeededIntent s = Small();
    if (c.seed) c.seed(s);
    f.Seed(s);
    chain::Context ctx = f.Ctx();
    if (c.edit) c.edit(f, ctx);
    auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch(c.cells));
    if (c.want.empty()) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->NewReceipts, c.cells.size());
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), c.want);
    // Looks at the rows that were valid on their own as well: a refused batch must not queue an
    // activation for any of its slots.
    for (const auto& [g, sh] : c.cells) {
      const auto slot = static_cast<uint16_t>(g * 6 + sh);
      auto pending = f.Store().Get(PendingActivationKey(f.seeded.id, s.miners[g][sh], slot));
      ASSERT_TRUE(pending);
      EXPECT_FALSE(pending->has_value()) << "slot " << slot;
    }
  }
}

// A slot's receipt must name the miner its segment assigns, whoever builds it.
TEST(BatchCommit, ASlotCommitRefusesAReceiptOfAnotherMiner) {
  CommitFixture f;
  f.Seed(Small());
  chain::Context ctx = f.Ctx();
  auto work = LoadCommitWork(f.keeper, ctx, f.seeded.id);
  ASSERT_TRUE(work) << work.error().Text();
  // The hash is the right one for slot 0; the miner is not, since the small intent assigns that
  // slot to miner 1.
  const Receipt wrong{2, f.seeded.shard_hashes[0][0], 10, Hash{}};
  auto r = CommitSlot(f.keeper, ctx, *work, 0, wrong, 250, Hash{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "receipt miner 2 does not match assignment 1");
  // Three segments of six shards give slots 0 to 17, so 18 is the first one outside. The same
  // mismatched receipt is passed, so the geometry check has to come before the assignment check.
  auto outside = CommitSlot(f.keeper, ctx, *work, 18, wrong, 250, Hash{});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Text(), "slot 18 outside intent geometry");
  auto receipt = GetReceipt(f.keeper, ctx, f.seeded.id, 0);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->found);
}

TEST(BatchCommit, WrongKeyNamesBothAddresses) {
  CommitFixture f;
  f.Seed(Small());
  MsgBatchCommit m = f.Batch({{0, 1}});  // miner 2's row
  // Miner 2's digest signed with miner 1's key recovers to miner 1.
  const eth::Signature other = f.SignRows(2, {{0, 1, f.seeded.shard_hashes[0][1]}}, 1);
  m.Signatures[0].Signature.assign(other.begin(), other.end());
  chain::Context ctx = f.Ctx();
  auto resp = BatchCommitStorage(f.keeper, ctx, m);
  ASSERT_FALSE(resp);
  const std::string want = "miner 2: signature signer " + eth::ChecksumHex(eth::AddressOf(MinerKey(1))) +
                           ", want " + eth::LowerHex(eth::AddressOf(MinerKey(2)));
  EXPECT_EQ(resp.error().Text(), want);
}

// The deadline is exclusive: a block time equal to it is already too late, and one second before
// it is still accepted.
TEST(BatchCommit, DeadlineAtBlockTimeHasExpired) {
  for (int64_t deadline : {kNow, kNow - 1}) {
    SCOPED_TRACE(deadline);
    CommitFixture f;
    SeededIntent s = Small();
    s.deadline = deadline;
    f.Seed(s);
    chain::Context ctx = f.Ctx();
    auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}}));
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), "intent upload deadline expired");
  }
  CommitFixture f;
  SeededIntent s = Small();
  s.deadline = kNow + 1;
  f.Seed(s);
  chain::Context ctx = f.Ctx();
  EXPECT_TRUE(BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}})));
}

// Sends the same two rows again one height later. The whole summary must stay equal, so a batch
// with nothing new does not even move its updated height from 10 to 11.
TEST(BatchCommit, RecommittedRowsAreVerifiedButChangeNothing) {
  CommitFixture f;
  f.Seed(Small());
  chain::Context ctx = f.Ctx(kNow, 10);
  ASSERT_TRUE(BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}, {0, 1}})));
  const CommitSummary before = SummaryOf(f, ctx);
  chain::Context later = f.Ctx(kNow, 11);
  auto again = BatchCommitStorage(f.keeper, later, f.Batch({{0, 0}, {0, 1}}));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->NewReceipts, 0u);
  EXPECT_EQ(again->NewlyCoveredSegments, 0u);
  EXPECT_EQ(again->CommittedReceipts, 2u);
  EXPECT_EQ(SummaryOf(f, later), before);
  MsgBatchCommit bad = f.Batch({{0, 0}, {0, 1}});
  // This is miner 2's signature, and 30 - 27 = 3 is no valid recovery id. The refusal shows that
  // signatures are checked even when no row is new.
  bad.Signatures[1].Signature[64] = 30;
  auto refused = BatchCommitStorage(f.keeper, later, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "miner 2: signature recovery id 3 is invalid");
}

TEST(BatchCommit, CoverageCountsTheFourthShardOnly) {
  CommitFixture f;
  f.Seed(Small());
  // Each step pairs the cells to commit with the covered segments expected afterwards. Three
  // shards cover nothing, the fourth covers the segment, and the fifth and sixth must not count it
  // again.
  const std::vector<std::pair<std::vector<Cell>, uint16_t>> steps = {
      {{{0, 0}, {0, 1}, {0, 2}}, 0}, {{{0, 3}}, 1}, {{{0, 4}, {0, 5}}, 1}};
  int64_t h = 10;
  for (const auto& [cells, covered] : steps) {
    chain::Context ctx = f.Ctx(kNow, h++);
    auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch(cells));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(SummaryOf(f, ctx).CoveredSegments, covered);
  }
}

TEST(BatchCommit, CompletingCommitEnqueuesAutoFinalizeAtNextHeight) {
  CommitFixture f;
  SeededIntent s = Small();
  // Cut down to one segment, the intent is ready as soon as four shards are in. The first batch
  // brings three shards of three different miners, which already meets the required two, so only
  // coverage is lacking.
  s.miners.resize(1);
  s.shard_hashes.resize(1);
  s.file_size = 1000;
  s.required_distinct = 2;
  s.auto_finalize = true;
  f.Seed(s);
  chain::Context ctx = f.Ctx(kNow, 20);
  ASSERT_TRUE(BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}, {0, 1}, {0, 2}})));
  auto none = GetAutoFinalizeQueue(f.keeper, ctx, s.id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
  ASSERT_TRUE(BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 3}})));
  auto entry = GetAutoFinalizeQueue(f.keeper, ctx, s.id);
  ASSERT_TRUE(entry && entry->found);
  // Four receipts were present when the intent became ready at height 20. The entry is filed under
  // height 21, one later, as the key lookup below confirms.
  EXPECT_EQ(entry->value, (AutoFinalizeQueue{0, 0, 4, 20}));
  auto key = f.Store().Get(AutoFinalizeQueueKey(21, s.id));
  ASSERT_TRUE(key && key->has_value());
  // A later batch on the uploaded intent only updates the ready receipts.
  chain::Context later = f.Ctx(kNow, 25);
  // The fifth receipt raises the count to 5, but the entry stays under height 21 and still records
  // 20, so a late batch does not postpone finalisation.
  ASSERT_TRUE(BatchCommitStorage(f.keeper, later, f.Batch({{0, 4}})));
  auto updated = f.Store().Get(AutoFinalizeQueueKey(21, s.id));
  ASSERT_TRUE(updated && updated->has_value());
  auto decoded = DecodeAutoFinalizeQueue(**updated);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (AutoFinalizeQueue{0, 0, 5, 20}));
}

TEST(BatchCommit, SameHashOnOneMinerSharesOneShardRef) {
  CommitFixture f;
  SeededIntent s = Small();
  s.shard_hashes[1][0] = s.shard_hashes[0][0];  // slots 0 and 6, both miner 1
  f.Seed(s);
  chain::Context ctx = f.Ctx();
  const Miner before = f.GetMiner(1);
  auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}, {1, 0}}));
  ASSERT_TRUE(resp) << resp.error().Text();
  auto ref = GetShardRef(f.keeper, ctx, 1, s.id, s.shard_hashes[0][0]);
  ASSERT_TRUE(ref && ref->found);
  // Two slots share one reference, yet capacity is charged per slot: the count is 2, the size
  // stays 250, and 2 * 250 = 500 bytes move in both the miner and its aggregate.
  EXPECT_EQ(ref->value, (ShardRef{2, 0, 250}));
  const Miner after = f.GetMiner(1);
  EXPECT_EQ(after.ReservedBytes, before.ReservedBytes - 500);
  EXPECT_EQ(after.UsedBytes, before.UsedBytes + 500);
  auto agg = GetMinerIntentAggregate(f.keeper, ctx, s.id, 1);
  ASSERT_TRUE(agg && agg->found);
  EXPECT_EQ(agg->value.UsedBytes, 500u);
  EXPECT_EQ(agg->value.CommittedReceipts, 2);
}

TEST(BatchCommit, ShortReservationLeavesTheSlotUnwritten) {
  CommitFixture f;
  SeededIntent s = Small();
  // Miner 1 reserves 100 bytes, less than the 250 of one shard. The others get what their six
  // shards need, 6 * 250 = 1500, so the shortage is miner 1's alone.
  s.reservations = {{1, 100}, {2, 1500}, {3, 1500}};
  f.Seed(s);
  chain::Context ctx = f.Ctx();
  auto resp = BatchCommitStorage(f.keeper, ctx, f.Batch({{0, 0}}));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), "aggregate reservation is insufficient");
  // The receipt, the pending activation and the summary's count are each read back, because a
  // slot's own rows and the shared working copies reach the store by different routes.
  auto receipt = GetReceipt(f.keeper, ctx, s.id, 0);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->found);
  auto pending = f.Store().Get(PendingActivationKey(s.id, 1, 0));
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->has_value());
  EXPECT_EQ(SummaryOf(f, ctx).CommittedReceipts, 0);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
