#include "clients/desktop/src/shell/heap_after_bulk.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace zelk::desktop {

HeapAfterBulk::HeapAfterBulk(std::function<void()> give_back, std::chrono::milliseconds quiet)
    : give_back_(std::move(give_back)), quiet_(quiet) {}

HeapAfterBulk::~HeapAfterBulk() {
  if (timer_ != 0) g_source_remove(timer_);
}

void HeapAfterBulk::Note(size_t bytes) {
  if (bytes < kBulkBytes) return;
  last_bulk_ = std::chrono::steady_clock::now();
  // A timer already set looks at the last bulk message when it fires and waits on from there:
  // a burst of hundreds of messages sets one timer, not hundreds.
  if (timer_ == 0) Arm(quiet_);
}

void HeapAfterBulk::Arm(std::chrono::milliseconds after) {
  timer_ =
      g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(1, after.count())),
                    &HeapAfterBulk::Fire, this);
}

int HeapAfterBulk::Fire(void* data) {
  auto* self = static_cast<HeapAfterBulk*>(data);
  self->timer_ = 0;
  const auto quiet_since = std::chrono::steady_clock::now() - self->last_bulk_;
  if (quiet_since < self->quiet_) {
    self->Arm(std::chrono::ceil<std::chrono::milliseconds>(self->quiet_ - quiet_since));
  } else {
    self->give_back_();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace zelk::desktop
