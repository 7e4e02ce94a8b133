/*
 * Exercises DiskWatch, which admits uploads against the free space above a reserve, tracks whether
 * the volume is low and logs the changes. FakeVolume stands in for the disk, and Check is handed
 * its time, so the tests need neither a full volume nor any waiting. Reservations are owning
 * handles: the bytes stay in flight until the handle is released or destroyed, and the tests keep
 * handles alive exactly as long as they want the bytes counted.
 */
#include "cmd/zelk-miner/store/disk_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelk::miner {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// A volume whose free space the test sets; a reading fails while `fail` is set.
struct FakeVolume {
  // Atomic because the parallel test has many threads reserving against one volume.
  std::atomic<uint64_t> free{0};
  std::atomic<bool> fail{false};
  // The reader keeps a pointer to this volume, so the volume must outlive the DiskWatch; the tests
  // declare it first.
  FreeSpaceReader Reader() {
    return [this](const std::string&) -> core::Result<uint64_t> {
      if (fail) return core::Fail("statfs /data: input/output error");
      return free.load();
    };
  }
};

TEST(DiskGuard, AReservationCountsUntilReleased) {
  FakeVolume vol;
  vol.free = 12 * kGiB;
  DiskWatch guard("/data", 10 * kGiB, vol.Reader(), [](std::string_view) {});
  auto first = guard.TryReserve(2 * kGiB);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(guard.Inflight(), 2 * kGiB);
  // Free gives the volume's reading and is not reduced by the reservation. The room is 12 - 10 = 2
  // GiB and first holds all of it, so even a single byte is refused next.
  EXPECT_EQ(guard.Free(), 12 * kGiB);
  EXPECT_FALSE(guard.TryReserve(1).has_value());
  first->Release();
  first->Release();  // once only
  EXPECT_EQ(guard.Inflight(), 0u);
  auto second = guard.TryReserve(1);
  ASSERT_TRUE(second.has_value());
  {
    Reservation moved = std::move(*second);
    EXPECT_EQ(guard.Inflight(), 1u);
  }
  // The bytes go with moved at the end of its scope, although second, now empty, is still alive.
  EXPECT_EQ(guard.Inflight(), 0u);
}

TEST(DiskGuard, AdmissionTable) {
  struct Case {
    const char* name;
    uint64_t free, inflight_before, n;
    bool fail_reading, admitted;
  };
  const uint64_t r = 10 * kGiB;
  // A request fits if it and the bytes in flight stay within free less reserve: 12 - 10 leaves 2
  // GiB, and with 1 GiB in flight a request of 1 GiB + 1 is one byte too many. Free space below
  // the reserve leaves no room and must not wrap round in unsigned arithmetic. A request for
  // nothing passes even on a full volume, and a failed reading does not block uploads.
  const Case cases[] = {
      {"exactly the room left", 12 * kGiB, 0, 2 * kGiB, false, true},
      {"one byte over", 12 * kGiB, 0, 2 * kGiB + 1, false, false},
      {"in flight counts", 12 * kGiB, kGiB, kGiB + 1, false, false},
      {"free below the reserve", 9 * kGiB, 0, 1, false, false},
      {"free below what is in flight", kGiB, 2 * kGiB, 1, false, false},
      {"nothing asked", 0, 0, 0, false, true},
      {"a failed reading admits", 0, 0, 100 * kGiB, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolume vol;
    vol.free = r + c.inflight_before;  // room for what is in flight before the case
    DiskWatch guard("/data", r, vol.Reader(), [](std::string_view) {});
    std::optional<Reservation> held;
    if (c.inflight_before > 0) {
      held = guard.TryReserve(c.inflight_before);
      ASSERT_TRUE(held.has_value());
    }
    // Changed only after the earlier reservation is held, since some cases have less free space
    // than that reservation would need to be admitted.
    vol.free = c.free;
    vol.fail = c.fail_reading;
    EXPECT_EQ(guard.TryReserve(c.n).has_value(), c.admitted);
  }
}

TEST(DiskGuard, ParallelReservationsNeverOvershootTheReserve) {
  FakeVolume vol;
  vol.free = 10 * kGiB + 1000;
  DiskWatch guard("/data", 10 * kGiB, vol.Reader(), [](std::string_view) {});
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. The slots keep the reservations
  // alive past the checks; a handle local to the thread would give its 100 bytes back and let more
  // than ten in. Declared after guard, they are also released before it is destroyed.
  std::vector<std::optional<Reservation>> held(64);
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&, i] {
      held[i] = guard.TryReserve(100);
      if (held[i]) ++admitted;
    });
  }
  for (auto& t : threads) t.join();
  // 1000 bytes above the reserve hold ten reservations of 100, whatever order the threads run in.
  EXPECT_EQ(admitted.load(), 10);
  EXPECT_EQ(guard.Inflight(), 1000u);
}

// 10.5 GiB appears twice with opposite answers: still low when coming up from 9.5 GiB, not low
// when coming down from 11 GiB, because between the two thresholds the earlier state stands. That
// keeps a volume hovering near the reserve from flipping at each sample.
TEST(DiskGuard, LowStateHysteresis) {
  struct Step {
    uint64_t free;
    bool low, changed;
  };
  // Reserve 10 GiB: low below it, not low again from 11 GiB (a tenth counted in bytes).
  const Step steps[] = {
      {12 * kGiB, false, false},         {9 * kGiB + kGiB / 2, true, true},
      {10 * kGiB + kGiB / 2, true, false}, {11 * kGiB - 1, true, false},
      {11 * kGiB, false, true},          {10 * kGiB + kGiB / 2, false, false},
      {10 * kGiB - 1, true, true},
  };
  FakeVolume vol;
  DiskWatch guard("/data", 10 * kGiB, vol.Reader(), [](std::string_view) {});
  for (const Step& s : steps) {
    SCOPED_TRACE(s.free);
    vol.free = s.free;
    const DiskSample got = guard.Sample();
    EXPECT_FALSE(got.error.has_value());
    EXPECT_EQ(got.low, s.low);
    EXPECT_EQ(got.changed, s.changed);
    EXPECT_EQ(guard.Low(), s.low);
    EXPECT_EQ(guard.Free(), s.free);
  }
  // The last step left the volume low; a failed reading must keep that state and report no change.
  vol.fail = true;
  const DiskSample failed = guard.Sample();
  EXPECT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.low);
  EXPECT_FALSE(failed.changed);
}

TEST(DiskGuard, WatchChecksLogEnteringRemindingAndRecovering) {
  FakeVolume vol;
  std::vector<std::string> lines;
  DiskWatch guard("/data", 10'000'000'000, vol.Reader(),
                  [&](std::string_view l) { lines.emplace_back(l); });
  const auto t0 = std::chrono::steady_clock::time_point() + 1h;
  struct Step {
    std::chrono::seconds at;
    uint64_t free;
    bool fail;
    const char* line;  // null: nothing logged
  };
  // The warning comes at 60 s and its reminder only once more than 600 s have passed: silent at
  // 660 s, logged at 661 s. The failed reading at 700 s keeps the low state, which is why the next
  // good one still logs a recovery.
  const Step steps[] = {
      {0s, 20'000'000'000, false, nullptr},
      {60s, 9'500'000'000, false,
       "WARNING: data volume /data is nearly full: 9.5 GB free, reserve 10.0 GB; rejecting new "
       "shard uploads until space is freed (proving keeps running)"},
      {600s, 9'400'000'000, false, nullptr},
      {660s, 9'400'000'000, false, nullptr},  // not after the reminder time yet
      {661s, 9'300'000'000, false,
       "WARNING: data volume /data is still nearly full: 9.3 GB free, reserve 10.0 GB; shard "
       "uploads are still rejected"},
      {700s, 0, true,
       "disk watch: read free space for /data: statfs /data: input/output error (keeping the "
       "last known state)"},
      {760s, 12'000'000'000, false,
       "disk watch: data volume /data recovered: 12.0 GB free (reserve 10.0 GB); accepting "
       "shard uploads again"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    vol.free = s.free;
    vol.fail = s.fail;
    lines.clear();
    guard.Check(t0 + s.at);
    if (s.line == nullptr) {
      // The streamed message is evaluated only if the expectation fails, so lines[0] is not
      // touched while the list is empty.
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], s.line);
    }
  }
}

TEST(DiskGuard, SentinelText) {
  const core::Error e = DataVolumeNearlyFull();
  // The kind is checked apart from the text, so that code can recognise this error without
  // comparing its wording.
  EXPECT_TRUE(e.Is(kDataVolumeNearlyFull));
  EXPECT_EQ(e.Text(), "data volume is nearly full; free up space and retry");
}

}  // namespace
}  // namespace zelk::miner
