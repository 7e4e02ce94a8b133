// The registry's message bodies: registration and top-up, capacity, deregistration with the
// redemption sweep, and provider announcements.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/provider_announce.h"
#include "x/storage/keeper/registry/miners/tests/registry_fixture.h"
#include "x/storage/types/peer/peer_identity.h"

namespace zelk::storage::keeper::testing {
namespace {

// The default capacity of 1000 just meets the fixture's minimum, and no public key is set, so a
// test adds only what it is about.
MsgRegisterMiner Registration(uint8_t key, const core::BigInt& stake, uint64_t capacity = 1000) {
  MsgRegisterMiner msg;
  msg.Signer = Bech32(KeyAddress(key));
  msg.Endpoint = "https://miner.example:8443";
  msg.CapacityBytes = capacity;
  msg.Stake = stake;
  return msg;
}

// Gives every test a small policy with distinct numbers: a stake of at least 10, a capacity of at
// least 1000 and a fee of 7. Tests may change the policy between calls, since each message is
// judged by the values of that moment.
class MessagesFixture : public RegistryFixture {
 public:
  MessagesFixture() {
    StoreParams(0);
    economics.miner_policy.min_stake = core::BigInt(10);
    economics.miner_policy.min_capacity_bytes = 1000;
    economics.miner_policy.register_fee = 7;
  }

  // A refusal is recorded as a test failure without stopping the test, and gives 0, an id that
  // SetMiner refuses to store.
  uint32_t Register(uint8_t key, const core::BigInt& stake, std::string public_key = "") {
    chain::Context ctx = Ctx();
    MsgRegisterMiner msg = Registration(key, stake);
    msg.PublicKey = std::move(public_key);
    auto r = RegisterMiner(k, ctx, msg);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? r->MinerId : 0;
  }
  // A missing record and a failed read both give a zero Miner, so the field checks that follow
  // fail instead of reading an absent value.
  Miner Stored(uint32_t id) {
    chain::Context ctx = Ctx();
    auto m = keeper::GetMiner(k, ctx, id);
    return m && m->found ? m->value : Miner{};
  }
  // Goes through SetMiner, so index and aggregates follow the change, while the message rules are
  // bypassed. That lets a test set states directly.
  void Put(const Miner& m) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetMiner(k, ctx, m));
  }
};

TEST(MinerRegistration, RegistersAndTopsUp) {
  MessagesFixture f;
  {
    chain::Context ctx = f.Ctx();
    // With the mark at 4 the next registration must take id 5, which shows that ids continue from
    // the mark and not from the number of records.
    ASSERT_TRUE(setMinerHighWater(f.k, ctx, 4));
  }
  // The key is sent with a lower-case "0x" and compared below without it, since the prefix is not
  // part of the stored bytes.
  const uint32_t id = f.Register(1, core::BigInt(10), "0x" + CompressedHex(1));
  EXPECT_EQ(id, 5u);
  Miner m = f.Stored(id);
  EXPECT_EQ(m.Status, kMinerStatusActive);
  EXPECT_EQ(m.Stake, core::BigInt(10));
  EXPECT_EQ(core::HexEncode(m.PublicKey), CompressedHex(1));
  EXPECT_EQ(m.Endpoint, "https://miner.example:8443");
  EXPECT_EQ(m.RegisteredHeight, 10u);
  // Calling back() on an empty list is undefined, so the test stops here if no event came.
  ASSERT_EQ(f.events.Events().size() >= 1, true);
  EXPECT_EQ(f.events.Events().back(),
            (chain::Event{"ostrel.storage.register_miner", {}}
                 .Add("miner_id", "5")
                 .Add("stake_wei", "10")));
  // The order matters in this comparison: the fee of 7 is charged first, then the stake of 10 goes
  // into escrow.
  const std::vector<fakes::EconomicsCall> charged = {
      {"ChargeLifecycleService", KeyAddress(1), core::BigInt(7), std::nullopt},
      {"EscrowMinerStake", KeyAddress(1), core::BigInt(10), std::nullopt},
  };
  EXPECT_EQ(f.economics.calls, charged);

  // A second registration tops up: no fee, no minimum, capacity ignored, empty endpoint kept.
  f.economics.calls.clear();
  chain::Context ctx = f.Ctx();
  // Stake 5 and capacity 1 are both below the minimums and would refuse a new miner, so success
  // shows that a top-up skips those rules.
  MsgRegisterMiner again = Registration(1, core::BigInt(5), 1);
  again.Endpoint = "";
  again.PublicKey = "not hex at all";  // ignored: a key is stored already
  auto topped = RegisterMiner(f.k, ctx, again);
  ASSERT_TRUE(topped) << topped.error().Text();
  EXPECT_EQ(topped->MinerId, 5u);
  EXPECT_EQ(topped->Status, "active");
  m = f.Stored(id);
  // 10 from the registration plus 5 from the top-up; the event below reports both the added amount
  // and this sum.
  EXPECT_EQ(m.Stake, core::BigInt(15));
  EXPECT_EQ(m.CapacityBytes, 1000u);
  EXPECT_EQ(m.Endpoint, "https://miner.example:8443");
  EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage.miner_stake_topped_up", {}}
                                           .Add("miner_id", "5")
                                           .Add("added_wei", "5")
                                           .Add("stake_wei", "15")));
  // The list was cleared before the top-up, so a single call leaves no room for a second fee
  // beside the escrow.
  EXPECT_EQ(f.economics.calls.size(), 1u);
}

// Each message breaks one rule and is valid otherwise, so the full error text shows which check
// refused it.
TEST(MinerRegistration, RefusalsNameTheirRule) {
  struct Case {
    const char* name;
    MsgRegisterMiner msg;
    std::string want;
  };
  MsgRegisterMiner zero = Registration(1, core::BigInt(0));
  MsgRegisterMiner low = Registration(1, core::BigInt(9));
  // One byte under the minimum of 1000.
  MsgRegisterMiner small = Registration(1, core::BigInt(10), 999);
  MsgRegisterMiner upper_prefix = Registration(1, core::BigInt(10));
  // Only a lower-case "0x" is dropped; here the X stays in the text, which therefore cannot decode
  // as hex.
  upper_prefix.PublicKey = "0X" + CompressedHex(1);
  MsgRegisterMiner other_key = Registration(1, core::BigInt(10));
  // A well-formed key, but its account is that of key 2 while key 1 signs.
  other_key.PublicKey = CompressedHex(2);
  MsgRegisterMiner bad_signer = Registration(1, core::BigInt(10));
  // Tested after the table, because its text ends with the address decoder's own error and only
  // the start is fixed.
  bad_signer.Signer = "nope";
  MsgRegisterMiner long_endpoint = Registration(1, core::BigInt(10));
  // One byte over the limit of 512.
  long_endpoint.Endpoint = std::string(513, 'e');
  const std::vector<Case> cases = {
      {"zero stake", zero, "miner stake is below the minimum: stake 0 below minimum 10"},
      {"stake below minimum", low, "miner stake is below the minimum: stake 9 below minimum 10"},
      {"capacity below minimum", small,
       "miner capacity is insufficient: capacity 999 bytes below minimum 1000"},
      {"upper-case 0X", upper_prefix,
       "miner public key is invalid: public key must be a 33-byte compressed secp256k1 key"},
      {"another account's key", other_key,
       "miner public key is invalid: public key belongs to " + Bech32(KeyAddress(2)) + ", not " +
           Bech32(KeyAddress(1))},
      {"endpoint over 512 bytes", long_endpoint, "miner endpoint length 513 exceeds 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one case's store and policy from affecting the next.
    MessagesFixture f;
    chain::Context ctx = f.Ctx();
    auto r = RegisterMiner(f.k, ctx, c.msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  MessagesFixture f;
  chain::Context ctx = f.Ctx();
  auto r = RegisterMiner(f.k, ctx, bad_signer);
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error().Text().rfind("invalid signer: ", 0), 0u) << r.error().Text();
  // Without a minimum a stake of 1 is enough, although it is far below the 10 used above.
  f.economics.miner_policy.min_stake = std::nullopt;
  EXPECT_TRUE(RegisterMiner(f.k, ctx, Registration(1, core::BigInt(1))));
}

TEST(MinerRegistration, ExitingAndExitedMinersCannotRegisterAgain) {
  for (uint8_t status : {kMinerStatusExiting, kMinerStatusExited}) {
    MessagesFixture f;
    const uint32_t id = f.Register(1, core::BigInt(10));
    Miner m = f.Stored(id);
    // The status is written directly, so the refusal is tested without going through a
    // deregistration.
    m.Status = status;
    f.Put(m);
    chain::Context ctx = f.Ctx();
    auto r = RegisterMiner(f.k, ctx, Registration(1, core::BigInt(10)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), std::string("miner state does not allow this operation: miner "
                                            "status ") +
                                    std::string(MinerStatusText(status)) + " cannot register");
  }
}

// The committed bytes are the reserved plus the used ones, and the new capacity may fall to that
// sum but not below it.
TEST(MinerCapacity, ChangesAreBoundByTheCommittedBytes) {
  MessagesFixture f;
  const uint32_t id = f.Register(1, core::BigInt(10));
  Miner m = f.Stored(id);
  // 100 reserved and 50 used make 150 committed bytes, well under the starting capacity of 5000.
  m.CapacityBytes = 5000;
  m.ReservedBytes = 100;
  m.UsedBytes = 50;
  f.Put(m);
  // Set equal to the committed 150, so that 149 breaks both rules at once and the text shows that
  // the minimum is checked first.
  f.economics.miner_policy.min_capacity_bytes = 150;
  chain::Context ctx = f.Ctx();
  MsgAdjustCapacity msg;
  msg.Signer = Bech32(KeyAddress(1));
  msg.NewCapacityBytes = 149;
  auto below = AdjustMinerCapacity(f.k, ctx, msg);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().Text(),
            "miner capacity is insufficient: capacity 149 bytes below minimum 150");
  // With the minimum out of the way the same 149 meets the second rule, the committed bytes.
  f.economics.miner_policy.min_capacity_bytes = 0;
  below = AdjustMinerCapacity(f.k, ctx, msg);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().Text(),
            "miner capacity is insufficient: capacity 149 below committed bytes 150");
  msg.NewCapacityBytes = 150;
  auto ok = AdjustMinerCapacity(f.k, ctx, msg);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->CapacityBytes, 150u);
  EXPECT_EQ(f.Stored(id).CapacityBytes, 150u);

  m = f.Stored(id);
  // The message still asks for the capacity of 150 that was just accepted, so only the status can
  // be the reason for the refusal.
  m.Status = kMinerStatusDraining;
  f.Put(m);
  auto draining = AdjustMinerCapacity(f.k, ctx, msg);
  ASSERT_FALSE(draining);
  EXPECT_EQ(draining.error().Text(), "miner is not active: miner status draining");
  // Key 9 has a valid address but was not registered, so the lookup by signer finds no miner.
  msg.Signer = Bech32(KeyAddress(9));
  auto none = AdjustMinerCapacity(f.k, ctx, msg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "miner not found");
}

// Follows one stake through the queue: deregistration at 1000 with a cooldown of 600 makes it due
// at 1600, and until then the record keeps the stake.
TEST(MinerExit, CooldownQueuesTheStakeUntilTheSweepPaysIt) {
  MessagesFixture f;
  f.economics.miner_policy.cooldown_seconds = 600;
  const uint32_t id = f.Register(1, core::BigInt(10));
  // Drops the calls made by the registration, so the comparison at the end sees only what the exit
  // and the sweeps caused.
  f.economics.calls.clear();
  chain::Context at1000 = f.Ctx(1000);
  MsgDeregisterMiner msg;
  msg.Signer = Bech32(KeyAddress(1));
  auto r = DeregisterMiner(f.k, at1000, msg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, "exiting");
  EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage.deregister_miner", {}}
                                           .Add("miner_id", std::to_string(id))
                                           .Add("status", "exiting")
                                           .Add("redeem_at_unix", "1600")
                                           .Add("stake_wei", "10")));
  EXPECT_EQ(f.Stored(id).Stake, core::BigInt(10));
  // The queue row is keyed by due time and miner id, which is how the sweep can take rows in order
  // of time.
  auto queued = f.Store().Get(RedemptionKey(1600, id));
  ASSERT_TRUE(queued && queued->has_value());
  // A second request would queue the same stake twice; the exiting status prevents it.
  auto again = DeregisterMiner(f.k, at1000, msg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(),
            "miner state does not allow this operation: miner status exiting");

  chain::Context at1599 = f.Ctx(1599);
  // One second early, so nothing is paid. The limit of 0 is not the reason: the sweep at 1600
  // passes 0 as well and pays one miner.
  RedemptionSweep early = SweepMinerRedemptions(f.k, at1599, at1599.BlockTime(), 0);
  ASSERT_TRUE(early.status);
  EXPECT_EQ(early.redeemed, 0);
  EXPECT_EQ(f.Stored(id).Status, kMinerStatusExiting);

  chain::Context at1600 = f.Ctx(1600);
  // The due second itself counts, so a row for 1600 is paid at block time 1600.
  RedemptionSweep due = SweepMinerRedemptions(f.k, at1600, at1600.BlockTime(), 0);
  ASSERT_TRUE(due.status) << due.status.error().Text();
  EXPECT_EQ(due.redeemed, 1);
  Miner m = f.Stored(id);
  EXPECT_EQ(m.Status, kMinerStatusExited);
  EXPECT_EQ(m.Stake, core::BigInt(0));
  queued = f.Store().Get(RedemptionKey(1600, id));
  ASSERT_TRUE(queued);
  // The row goes away with the payout, so a later sweep cannot pay it again.
  EXPECT_FALSE(queued->has_value());
  EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage.redeem_miner", {}}
                                           .Add("miner_id", std::to_string(id))
                                           .Add("stake_wei", "10")));
  const std::vector<fakes::EconomicsCall> paid = {
      {"PayOutMinerStake", KeyAddress(1), core::BigInt(10), std::nullopt}};
  // Exactly one payout in the whole list shows that neither the deregistration nor the early sweep
  // moved any money.
  EXPECT_EQ(f.economics.calls, paid);
}

TEST(MinerExit, WithoutCooldownTheStakeIsPaidAtOnce) {
  MessagesFixture f;
  // The policy's cooldown is left as the fixture has it, so the miner goes straight to exited
  // without passing through the queue.
  const uint32_t id = f.Register(1, core::BigInt(10));
  chain::Context ctx = f.Ctx();
  MsgDeregisterMiner msg;
  msg.Signer = Bech32(KeyAddress(1));
  auto r = DeregisterMiner(f.k, ctx, msg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, "exited");
  EXPECT_EQ(f.Stored(id).Stake, core::BigInt(0));
  EXPECT_EQ(f.economics.calls.back(),
            (fakes::EconomicsCall{"PayOutMinerStake", KeyAddress(1), core::BigInt(10),
                                  std::nullopt}));
}

// Refusals have a fixed order: stored bytes, then reservations, then active receipts. The first
// case sets two of them to show which is reported.
TEST(MinerExit, BlockersInTheirOrder) {
  struct Case {
    const char* name;
    uint64_t stored, reserved, receipts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"stored and reserved", 1, 1, 0, "miner still holds active storage"},
      {"reserved", 0, 1, 0, "miner still holds pending assignment reservations"},
      {"active receipts", 0, 0, 3, "miner still holds active receipts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessagesFixture f;
    const uint32_t id = f.Register(1, core::BigInt(10));
    Miner m = f.Stored(id);
    m.StoredBytes = c.stored;
    m.ReservedBytes = c.reserved;
    m.ActiveReceipts = c.receipts;
    // These counters are written directly, so no storage has to be assigned to bring the miner
    // into each state.
    f.Put(m);
    chain::Context ctx = f.Ctx();
    MsgDeregisterMiner msg;
    msg.Signer = Bech32(KeyAddress(1));
    auto r = DeregisterMiner(f.k, ctx, msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "miner state does not allow this operation: " + c.want);
  }
}

// The fourth blocker: a receipt of the miner that waits for its intent's finalisation, as a
// pending activation row. Only rows of this miner for a pending, committing or uploaded intent
// block; a row of another width is a broken store.
TEST(MinerExit, ReceiptsAwaitingFinalisationBlockTheExit) {
  // The intent status, the miner in the row and the width of the row vary separately, so each case
  // shows which of them decides.
  struct Case {
    const char* name;
    uint8_t intent_status;  // 0: no intent record
    bool own_row;
    bool malformed;
    std::string want;  // empty: the exit goes through
  };
  const std::string forbids = "miner state does not allow this operation: ";
  const std::vector<Case> cases = {
      {"pending intent", kIntentStatusPending, true, false,
       forbids + "miner still holds unfinalized storage receipts"},
      {"committing intent", kIntentStatusCommitting, true, false,
       forbids + "miner still holds unfinalized storage receipts"},
      {"uploaded intent", kIntentStatusUploaded, true, false,
       forbids + "miner still holds unfinalized storage receipts"},
      {"finalised intent", kIntentStatusFinalized, true, false, ""},
      {"expired intent", kIntentStatusExpired, true, false, ""},
      {"intent gone", 0, true, false, ""},
      {"another miner's receipt", kIntentStatusUploaded, false, false, ""},
      {"a row of another width", kIntentStatusUploaded, true, true, "miner record is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessagesFixture f;
    const uint32_t id = f.Register(1, core::BigInt(10));
    Hash intent_id{};
    intent_id.fill(0x3c);
    chain::Context ctx = f.Ctx();
    // For status 0 no intent is written, so the row refers to an intent that does not exist; such
    // a row must not hold the miner back.
    if (c.intent_status != 0) {
      Intent in;
      in.SchemaVersion = 2;
      in.Owner = KeyAddress(9);
      in.Status = c.intent_status;
      ASSERT_TRUE(SetIntent(f.k, ctx, intent_id, in));
    }
    // The row names either this miner or id + 1, which belongs to nobody here, to show that rows
    // of others are passed over.
    core::Bytes row = PendingActivationKey(intent_id, c.own_row ? id : id + 1, 4);
    // One extra byte gives the key a wrong width; the exit must then fail rather than ignore the
    // row.
    if (c.malformed) row.push_back(0);
    ASSERT_TRUE(f.Store().Set(row, core::Bytes{1}));
    MsgDeregisterMiner msg;
    msg.Signer = Bech32(KeyAddress(1));
    auto r = DeregisterMiner(f.k, ctx, msg);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // A refused exit leaves the miner active, so it can try again later.
    EXPECT_EQ(f.Stored(id).Status, kMinerStatusActive);
  }
}

// The miners register in key order but fall due in reverse, at 1099, 1098 and 1097, so the result
// shows whether the queue goes by time or by id.
TEST(MinerExit, SweepPaysAtMostItsLimitInQueueOrder) {
  MessagesFixture f;
  f.economics.miner_policy.cooldown_seconds = 100;
  std::vector<uint32_t> ids;
  for (uint8_t key = 1; key <= 3; ++key) {
    ids.push_back(f.Register(key, core::BigInt(10)));
    chain::Context ctx = f.Ctx(1000 - key);  // later keys fall due earlier
    MsgDeregisterMiner msg;
    msg.Signer = Bech32(KeyAddress(key));
    ASSERT_TRUE(DeregisterMiner(f.k, ctx, msg));
  }
  // This row is shorter than a redemption key. The sweep is expected to remove it without counting
  // it as a payout.
  ASSERT_TRUE(f.Store().Set(core::Bytes{0xA0, 0}, core::Bytes{1}));  // malformed
  chain::Context ctx = f.Ctx(5000);
  // At 5000 all three stakes are due, so only the limit of 2 holds the last one back.
  RedemptionSweep first = SweepMinerRedemptions(f.k, ctx, 5000, 2);
  ASSERT_TRUE(first.status);
  EXPECT_EQ(first.redeemed, 2);
  // The third miner was due at 1097 and the second at 1098, so they are paid first and the one due
  // at 1099 waits.
  EXPECT_EQ(f.Stored(ids[2]).Status, kMinerStatusExited);
  EXPECT_EQ(f.Stored(ids[1]).Status, kMinerStatusExited);
  EXPECT_EQ(f.Stored(ids[0]).Status, kMinerStatusExiting);
  auto malformed = f.Store().Get(core::Bytes{0xA0, 0});
  ASSERT_TRUE(malformed);
  EXPECT_FALSE(malformed->has_value());
  // The same limit again, but just one row is left.
  RedemptionSweep second = SweepMinerRedemptions(f.k, ctx, 5000, 2);
  EXPECT_EQ(second.redeemed, 1);
}

// Adds a miner registered with its public key, which an announced peer id is compared against.
class AnnounceFixture : public MessagesFixture {
 public:
  AnnounceFixture() { id = Register(1, core::BigInt(10), CompressedHex(1)); }

  // An announcement that passes every rule. Tests change single fields, so a refusal can be put
  // down to that change.
  MsgAnnounceProvider Announcement() {
    MsgAnnounceProvider msg;
    msg.Signer = Bech32(KeyAddress(1));
    msg.Endpoint = "https://miner.example:9443";
    msg.CapacityBytes = 1 << 30;
    msg.StoredBytes = 4096;
    msg.ShardCount = 2;
    // Six hours ahead is 21600 seconds, well inside the bound of 86400.
    msg.ExpiresAtUnix = kNow + 6 * 3600;
    msg.PeerId = *PeerIDForPublicKey(CompressedHex(1));
    // The blanks around the address are deliberate: the stored form must come out without them.
    msg.PeerAddrs = {" /ip4/203.0.113.7/tcp/4001 "};
    return msg;
  }

  // The initialiser runs before the constructor body, so the id assigned there stays.
  uint32_t id = 0;
};

TEST(ProviderAnnouncement, StoresTheProviderAndMirrorsTheMiner) {
  AnnounceFixture f;
  chain::Context ctx = f.Ctx();
  MsgAnnounceProvider msg = f.Announcement();
  // Surrounding blanks must not make the id differ from the derived one, and must not reach the
  // miner record.
  msg.PeerId = "  " + msg.PeerId + " ";
  auto r = AnnounceProvider(f.k, ctx, msg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ExpiresAtUnix, kNow + 6 * 3600);
  auto p = GetProvider(f.k, ctx, f.id);
  ASSERT_TRUE(p && p->found);
  EXPECT_EQ(p->value.LastSeenUnix, kNow);
  // The stored bytes are taken as announced, independent of the miner's own counter, which nothing
  // here has raised.
  EXPECT_EQ(p->value.StoredBytes, 4096u);
  Miner m = f.Stored(f.id);
  EXPECT_EQ(m.PeerId, *PeerIDForPublicKey(CompressedHex(1)));
  EXPECT_EQ(m.PeerAddrs, (std::vector<std::string>{"/ip4/203.0.113.7/tcp/4001"}));
  EXPECT_EQ(m.Endpoint, "https://miner.example:9443");
  EXPECT_EQ(m.LastAnnouncedAtUnix, kNow);
  EXPECT_EQ(f.events.Events().back(),
            (chain::Event{"ostrel.storage.announce_provider", {}}
                 .Add("miner_id", std::to_string(f.id))
                 .Add("endpoint", "https://miner.example:9443")
                 .Add("expires_at_unix", std::to_string(kNow + 6 * 3600))
                 .Add("last_announced_at_unix", std::to_string(kNow))));

  // No expiry asked: ten minutes; no peer id: the miner's earlier peer fields stay.
  MsgAnnounceProvider bare = f.Announcement();
  bare.ExpiresAtUnix = 0;
  bare.PeerId = "";
  // Must be emptied together with the peer id, since addresses without an id are refused.
  bare.PeerAddrs.clear();
  bare.Endpoint = "";
  auto r2 = AnnounceProvider(f.k, ctx, bare);
  ASSERT_TRUE(r2) << r2.error().Text();
  // A request of 0 becomes block time plus 600, and the response reports the filled-in value.
  EXPECT_EQ(r2->ExpiresAtUnix, kNow + 600);
  m = f.Stored(f.id);
  EXPECT_EQ(m.PeerAddrs, (std::vector<std::string>{"/ip4/203.0.113.7/tcp/4001"}));
  // The provider record now holds an empty endpoint, while the miner keeps the one from the first
  // announcement.
  EXPECT_EQ(m.Endpoint, "https://miner.example:9443");
}

TEST(ProviderAnnouncement, RefusalsNameTheirRule) {
  // Both ids are derived rather than written out, so the expected text follows from the same keys
  // the fixture uses.
  const std::string want_peer = *PeerIDForPublicKey(CompressedHex(1));
  const std::string other_peer = *PeerIDForPublicKey(CompressedHex(2));
  struct Case {
    const char* name;
    // Applied to a fresh valid announcement, so each case states only its difference.
    std::function<void(MsgAnnounceProvider&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"wrong peer id", [&](MsgAnnounceProvider& m) { m.PeerId = other_peer; },
       "provider announcement is invalid: peer id " + other_peer +
           " is not derived from this miner's key (expected " + want_peer + ")"},
      {"expiry at the block time", [](MsgAnnounceProvider& m) { m.ExpiresAtUnix = kNow; },
       "provider announcement is invalid: provider record already expired"},
      {"expiry more than a day ahead",
       [](MsgAnnounceProvider& m) { m.ExpiresAtUnix = kNow + 86400 + 1; },
       "provider announcement is invalid: provider record expiry " + std::to_string(kNow + 86401) +
           " is more than 86400 seconds after block time " + std::to_string(kNow)},
      {"addresses without a peer id", [](MsgAnnounceProvider& m) { m.PeerId = " "; },
       "provider announcement is invalid: peer_id is required when peer addresses are "
       "announced"},
      {"nine addresses",
       [](MsgAnnounceProvider& m) {
         // Nine copies of a valid address, one above the limit of 8, so the number is what gets
         // refused.
         m.PeerAddrs.assign(9, "/ip4/203.0.113.7/tcp/4001");
       },
       "provider announcement is invalid: at most 8 peer addresses may be announced, got 9"},
      {"a blank address", [](MsgAnnounceProvider& m) { m.PeerAddrs = {"  "}; },
       "provider announcement is invalid: peer addresses must not be empty strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnounceFixture f;
    chain::Context ctx = f.Ctx();
    MsgAnnounceProvider msg = f.Announcement();
    c.change(msg);
    auto r = AnnounceProvider(f.k, ctx, msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    auto p = GetProvider(f.k, ctx, f.id);
    ASSERT_TRUE(p);
    // Refusal comes before the first write, so no provider record may exist afterwards.
    EXPECT_FALSE(p->found);
  }
  // The bound itself is accepted: a day ahead.
  AnnounceFixture f;
  chain::Context ctx = f.Ctx();
  MsgAnnounceProvider day = f.Announcement();
  // Exactly 86400 seconds ahead passes, while the case above with 86401 is refused; together they
  // fix the bound.
  day.ExpiresAtUnix = kNow + 86400;
  EXPECT_TRUE(AnnounceProvider(f.k, ctx, day));
  Miner m = f.Stored(f.id);
  // The message is the one just accepted, so the exiting status alone causes the refusal.
  m.Status = kMinerStatusExiting;
  f.Put(m);
  auto exiting = AnnounceProvider(f.k, ctx, day);
  ASSERT_FALSE(exiting);
  EXPECT_EQ(exiting.error().Text(),
            "miner state does not allow this operation: miner status exiting");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
