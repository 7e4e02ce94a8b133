/*
 * Decides whether uploads may take space on the data volume and reports when it runs low. Two
 * paths share the atomics: TryReserve weighs a request against the free space less the bytes
 * already admitted, while Sample moves the low state that Check turns into log lines. TryReserve
 * does not consult the low state. A Reservation points into the counter of its DiskWatch, so it
 * must be released or destroyed before the DiskWatch is.
 */
#include "cmd/zelk-miner/store/disk_guard.h"

#include <cstdio>
#include <utility>

namespace zelk::miner {
namespace {

constexpr auto kReminderEvery = std::chrono::seconds(600);

std::string GB(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return buf;
}

}  // namespace

core::Error DataVolumeNearlyFull() {
  return core::Error::OfKind(kDataVolumeNearlyFull,
                             "data volume is nearly full; free up space and retry");
}

Reservation::Reservation(Reservation&& other) noexcept
    : inflight_(std::exchange(other.inflight_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back first; overwriting them would leave them counted for good.
    Release();
    inflight_ = std::exchange(other.inflight_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Reservation::Release() {
  if (inflight_ != nullptr) inflight_->fetch_sub(bytes_);
  // Clearing the pointer turns a second call, or the destructor after it, into a no-op.
  inflight_ = nullptr;
  bytes_ = 0;
}

DiskWatch::DiskWatch(std::string dir, uint64_t reserve, FreeSpaceReader read_free,
                     core::LogFn log)
    : dir_(std::move(dir)),
      reserve_(reserve),
      read_free_(std::move(read_free)),
      log_(std::move(log)) {}

std::optional<Reservation> DiskWatch::TryReserve(uint64_t n) {
  if (n == 0) return Reservation();
  auto reading = read_free_(dir_);
  // Admitted without being counted: the empty Reservation adds nothing to inflight_.
  if (!reading) return Reservation();
  const uint64_t free = *reading;
  free_.store(free);
  uint64_t f = inflight_.load();
  while (true) {
    // The order of the tests keeps the unsigned subtractions from wrapping. With free 100,
    // inflight 30 and reserve 50, a request of 20 passes and one of 21 is refused.
    if (free < f || free - f < reserve_ || free - f - reserve_ < n) return std::nullopt;
    // A failed exchange loads the current total into f, so the test runs again and two uploads
    // cannot both take the same bytes.
    if (inflight_.compare_exchange_weak(f, f + n)) return Reservation(&inflight_, n);
  }
}

DiskSample DiskWatch::Sample() {
  auto reading = read_free_(dir_);
  if (!reading) return DiskSample{low_.load(), false, reading.error()};
  const uint64_t f = *reading;
  free_.store(f);
  const bool was = low_.load();
  const uint64_t r = reserve_;
  DiskSample out;
  // With a reserve of 100 the state turns low at 99, stays low at 109 and ends at 110; the gap
  // stops it from flapping around the reserve.
  if (r > 0 && (f < r || (was && f < r + r / 10))) {
    out.low = true;
    out.changed = f < r && !was;
  } else {
    out.low = false;
    out.changed = was;
  }
  low_.store(out.low);
  return out;
}

void DiskWatch::Check(std::chrono::steady_clock::time_point now) {
  const DiskSample s = Sample();
  if (s.error) {
    log_("disk watch: read free space for " + dir_ + ": " + s.error->Text() +
         " (keeping the last known state)");
    return;
  }
  const std::string free = GB(Free()), reserve = GB(reserve_);
  if (s.low && s.changed) {
    log_("WARNING: data volume " + dir_ + " is nearly full: " + free + " GB free, reserve " +
         reserve + " GB; rejecting new shard uploads until space is freed (proving keeps "
         "running)");
    // Also reached with no reminder set, when a Sample call outside Check was the one that turned
    // the state low.
    next_reminder_ = now + kReminderEvery;
  } else if (s.low && (!next_reminder_ || now > *next_reminder_)) {
    log_("WARNING: data volume " + dir_ + " is still nearly full: " + free +
         " GB free, reserve " + reserve + " GB; shard uploads are still rejected");
    next_reminder_ = now + kReminderEvery;
  } else if (!s.low && s.changed) {
    log_("disk watch: data volume " + dir_ + " recovered: " + free + " GB free (reserve " +
         reserve + " GB); accepting shard uploads again");
    next_reminder_.reset();
  }
}

}  // namespace zelk::miner
