// The disk guard: keeps a reserve of free space on the data volume. It re-reads the free
// space when asked (the watch task, and each reservation), turns low below the reserve and
// back only at 110 % of it, and lets every upload reserve its size before writing, so that
// parallel uploads cannot overshoot the reserve together. `low`, `free` and `inflight` are
// atomics shared by any number of upload tasks, the repair duty, the watch and /status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

// "data volume is nearly full; free up space and retry": a refused reservation, or the low
// state where an upload path tests it. Callers recognise it by identity (status 507).
inline constexpr core::ErrorKind kDataVolumeNearlyFull{"diskguard", 1};
core::Error DataVolumeNearlyFull();

// Bytes admitted against the reserve until released: by Release() or on destruction, once
// however often. A default one holds nothing.
class Reservation {
 public:
  Reservation() = default;
  Reservation(std::atomic<uint64_t>* inflight, uint64_t bytes)
      : inflight_(inflight), bytes_(bytes) {}
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { Release(); }
  void Release();

 private:
  std::atomic<uint64_t>* inflight_ = nullptr;
  uint64_t bytes_ = 0;
};

// The free bytes of the volume that holds a directory.
using FreeSpaceReader = std::function<core::Result<uint64_t>(const std::string& dir)>;

struct DiskSample {
  bool low = false;
  bool changed = false;
  std::optional<core::Error> error;
};

class DiskWatch {
 public:
  // `reserve` > 0; `read_free` and `log` are called from any task.
  DiskWatch(std::string dir, uint64_t reserve, FreeSpaceReader read_free, core::LogFn log);

  const std::string& Dir() const { return dir_; }
  uint64_t Reserve() const { return reserve_; }
  uint64_t Free() const { return free_.load(); }
  bool Low() const { return low_.load(); }
  uint64_t Inflight() const { return inflight_.load(); }

  // Admits `n` bytes when free - inflight - reserve >= n, reading the free space afresh; a
  // failed reading admits (the guard never refuses on a reading it could not make). Refused:
  // nullopt. n = 0 is always admitted.
  std::optional<Reservation> TryReserve(uint64_t n);

  // Reads the free space and moves the low state: low below the reserve, not low again from
  // reserve + reserve / 10 up; a failed reading keeps the state.
  DiskSample Sample();

  // One check of the watch task at `now`: samples and logs entering, staying in (every
  // 600 s) and leaving the low state, or a failed reading.
  void Check(std::chrono::steady_clock::time_point now);

 private:
  std::string dir_;
  uint64_t reserve_;
  FreeSpaceReader read_free_;
  core::LogFn log_;
  std::atomic<bool> low_{false};
  std::atomic<uint64_t> free_{0};
  std::atomic<uint64_t> inflight_{0};
  // Touched by the watch task alone.
  std::optional<std::chrono::steady_clock::time_point> next_reminder_;
};

}  // namespace zelk::miner
