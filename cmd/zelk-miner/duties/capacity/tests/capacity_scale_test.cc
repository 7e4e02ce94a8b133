/*
 * Runs the capacity pass and its loop against a miner fixture with a canned gateway answer, a
 * recording transaction client and a volume of fixed size. The pass tests compare the returned
 * declaration, the transactions submitted and the miner's own `capacity`, because these can
 * differ: the return value may be the chain's figure while `capacity` stays untouched. Other tests
 * fix the wording of the log lines and the error texts.
 */
#include "cmd/zelk-miner/duties/capacity/capacity_scale.h"

#include <gtest/gtest.h>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {
namespace {

constexpr uint64_t GB = 1'000'000'000;
const std::string kRecordUrl = std::string("http://gw/miners/") + testing::kKeyOneAddrHex;

// A volume of fixed size and free space.
class FixedDisks : public DiskGuards {
 public:
  FixedDisks(uint64_t total, uint64_t free) : total_(total), free_(free) {}
  core::Result<uint64_t> DiskFreeBytes(const std::string&) override { return free_; }
  core::Result<uint64_t> DiskTotalBytes(const std::string&) override { return total_; }
  // A null guard is enough here, as the capacity pass uses only the two size queries.
  std::unique_ptr<DiskGuard> NewDiskGuard(const std::string&, uint64_t) override {
    return nullptr;
  }

 private:
  uint64_t total_, free_;
};

// The reserved bytes are always 0, so they play no part in the targets. The extra field "other"
// shows that the decoder accepts fields it does not know.
std::string Record(const std::string& status, uint64_t capacity, uint64_t used) {
  return R"({"status":")" + status + R"(","capacity_bytes":)" + std::to_string(capacity) +
         R"(,"used_bytes":)" + std::to_string(used) + R"(,"reserved_bytes":0,"other":"x"})";
}

TEST(CapacityScale, OnePass) {
  struct Case {
    const char* name;
    std::string record;
    uint64_t free;
    uint64_t want;  // the declaration in force after the pass
    bool sent;
  };
  // Volume 2000 GB, reserve 20 GB: the target is used + free - 20 GB.
  const Case cases[] = {
      {"grows", Record("active", 1000 * GB, 500 * GB), 800 * GB, 1280 * GB, true},
      {"shrinks by 6 %", Record("active", 1000 * GB, 500 * GB), 460 * GB, 940 * GB, true},
      {"a 4 % drop stays", Record("active", 1000 * GB, 500 * GB), 480 * GB, 1000 * GB, false},
      {"a small rise stays", Record("active", 1000 * GB, 500 * GB), 529'900'000'000, 1000 * GB,
       false},
      {"a draining miner is never rescaled", Record("draining", 1000 * GB, 500 * GB), 1500 * GB,
       1000 * GB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MinerFixture f("capacity-scale");
    f.http.Answer(kRecordUrl, 200, c.record);
    // A value unlike the record's, so the checks below can tell an untouched `capacity` from one
    // set to the chain's figure or to the target.
    f.miner->capacity = 1;
    FixedDisks disks(2000 * GB, c.free);
    Context ctx;
    auto got = ScaleCapacityOnce(ctx, *f.miner, disks, 20 * GB);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    // Fatal on a mismatch, because the lines below index the first submission.
    ASSERT_EQ(f.tx.submitted.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_EQ(f.miner->capacity.load(), 1u);
      continue;
    }
    ASSERT_EQ(f.tx.submitted[0].size(), 1u);
    const TxMessage& m = f.tx.submitted[0][0];
    EXPECT_EQ(m.type_url, "/zelk.storage.MsgAdjustCapacity");
    storage::MsgAdjustCapacity msg;
    ASSERT_TRUE(msg.Unmarshal(m.value).has_value());
    EXPECT_EQ(msg.Signer, "cosmos1miner");
    EXPECT_EQ(msg.NewCapacityBytes, c.want);
    EXPECT_EQ(f.miner->capacity.load(), c.want);
    ASSERT_FALSE(f.lines.empty());
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // check.
    EXPECT_EQ(f.lines.back().rfind("capacity scaling: ", 0), 0u);
  }
}

TEST(CapacityScale, LogLineOfAnAdjustment) {
  testing::MinerFixture f("capacity-scale-log");
  f.http.Answer(kRecordUrl, 200, Record("active", 1000 * GB, 500 * GB));
  // 500 used + 460 free - 20 reserve = 940 GB, below the 1000 GB on record, so the line must say
  // "shrinking".
  FixedDisks disks(2000 * GB, 460 * GB);
  Context ctx;
  ASSERT_TRUE(ScaleCapacityOnce(ctx, *f.miner, disks, 20 * GB).has_value());
  EXPECT_EQ(f.lines.back(),
            "capacity scaling: shrinking the declaration 1000.0 GB -> 940.0 GB (volume 2000.0 GB, "
            "free 460.0 GB, used 500.0 GB, reserved 0.0 GB)");
}

// Only a change whose inclusion was seen is in force: an unconfirmed one leaves the declaration
// as the chain has it, and the next pass, reading the record, decides again.
TEST(CapacityScale, AnUnconfirmedAdjustmentIsNotInForce) {
  testing::MinerFixture f("capacity-scale-unconfirmed");
  f.http.Answer(kRecordUrl, 200, Record("active", 1000 * GB, 500 * GB));
  f.tx.confirmed = false;
  // Starts equal to the chain's figure, so a wrongly adopted target of 1280 GB would show.
  f.miner->capacity = 1000 * GB;
  FixedDisks disks(2000 * GB, 800 * GB);
  Context ctx;
  auto got = ScaleCapacityOnce(ctx, *f.miner, disks, 20 * GB);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, 1000 * GB);
  EXPECT_EQ(f.miner->capacity.load(), 1000 * GB);
  ASSERT_EQ(f.tx.submitted.size(), 1u);
  ASSERT_FALSE(f.lines.empty());
  EXPECT_EQ(f.lines.back(),
            "capacity scaling: MsgAdjustCapacity 1000.0 GB -> 1280.0 GB submitted (tx TXHASH1), "
            "inclusion not confirmed; keeping 1000.0 GB until the chain shows it");
  // Once the record shows the change, nothing more is sent.
  f.http.Answer(kRecordUrl, 200, Record("active", 1280 * GB, 500 * GB));
  // Confirmation is on again, so the unchanged count of submissions below comes from the decision
  // itself: the target is still 500 + 800 - 20 = 1280 GB, now equal to the record.
  f.tx.confirmed = true;
  got = ScaleCapacityOnce(ctx, *f.miner, disks, 20 * GB);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, 1280 * GB);
  EXPECT_EQ(f.tx.submitted.size(), 1u);
}

TEST(CapacityScale, Failures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool tx_fails;
    std::string want;
  };
  // One case for each stage that can fail: the HTTP status, the decoding and the submission. The
  // last has a valid record with a target of 1280 GB, so the pass does reach Submit, whose error
  // must come back without a prefix.
  const Case cases[] = {
      {"not found", 404, "{}", false, "miner record: HTTP 404"},
      {"undecodable", 200, R"({"capacity_bytes":"12"})", false,
       "decode miner record: json: cannot unmarshal string into Go struct field "
       "main.onChainCapacity.capacity_bytes of type uint64"},
      {"transaction refused", 200, Record("active", 1000 * GB, 500 * GB), true, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MinerFixture f("capacity-scale-fail");
    f.http.Answer(kRecordUrl, c.status, c.body);
    if (c.tx_fails) f.tx.fail = core::Error::New("refused");
    // A marker value: any write to `capacity` on a failing path would replace it.
    f.miner->capacity = 7;
    FixedDisks disks(2000 * GB, 800 * GB);
    Context ctx;
    auto got = ScaleCapacityOnce(ctx, *f.miner, disks, 20 * GB);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(f.miner->capacity.load(), 7u);
  }
}

TEST(CapacityScale, LoopIsOffWithoutAReserveOrInterval) {
  testing::MinerFixture f("capacity-scale-off");
  FixedDisks disks(2000 * GB, 800 * GB);
  Context ctx;  // never cancelled: the loop must return by itself
  // Each call switches off one condition and keeps the other valid, so both halves of the loop's
  // early return are tested separately.
  CapacityScaleLoop(ctx, *f.miner, disks, std::chrono::seconds(1), 0);
  CapacityScaleLoop(ctx, *f.miner, disks, Duration::zero(), 20 * GB);
  // A pass begins by fetching the miner record, so an empty list of URLs proves that none ran.
  EXPECT_TRUE(f.http.Urls().empty());
}

}  // namespace
}  // namespace zelk::miner
