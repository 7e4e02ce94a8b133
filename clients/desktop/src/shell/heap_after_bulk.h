// Giving the heap back once the page's bulk traffic stops.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace zelk::desktop {

// A transfer moves its segments and shards through the command channel as messages of
// megabytes each; the allocator keeps what they freed in its arenas, tens of megabytes that no
// one uses until the next transfer. Each call or answer of at least kBulkBytes is noted here,
// and once none has come for `quiet`, `give_back` runs (the program's ReturnFreeHeap): once per
// burst, on the main loop, never while the burst goes on.
//
// Main thread only.
class HeapAfterBulk {
 public:
  static constexpr size_t kBulkBytes = size_t{1} << 20;

  HeapAfterBulk(std::function<void()> give_back, std::chrono::milliseconds quiet);
  ~HeapAfterBulk();
  HeapAfterBulk(const HeapAfterBulk&) = delete;
  HeapAfterBulk& operator=(const HeapAfterBulk&) = delete;

  // A call or answer of `bytes` went through the channel.
  void Note(size_t bytes);

 private:
  static int Fire(void* self);  // a GSourceFunc
  void Arm(std::chrono::milliseconds after);

  std::function<void()> give_back_;
  std::chrono::milliseconds quiet_;
  std::chrono::steady_clock::time_point last_bulk_{};
  unsigned timer_ = 0;  // the GLib source waiting, or 0
};

}  // namespace zelk::desktop
