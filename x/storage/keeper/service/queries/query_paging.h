// The paging step of the storage list queries: rows offset to offset + limit - 1 of the
// matching rows in scan order, `truncated` when more match, the scan stopped at the first row
// beyond the page. offset + limit saturates at 2^32 - 1 instead of wrapping around.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zelk::storage::keeper {

class QueryPager {
 public:
  enum class Step { kSkip, kTake, kStop };

  // `limit` 0 takes `default_size`; a non-zero `max_size` caps the page.
  QueryPager(uint32_t limit, uint32_t offset, uint32_t default_size, uint32_t max_size = 0)
      : offset_(offset) {
    uint32_t size = limit == 0 ? default_size : limit;
    if (max_size != 0) size = std::min(size, max_size);
    end_ = std::min<uint64_t>(static_cast<uint64_t>(offset) + size, UINT32_MAX);
  }

  // The step for the next matching row.
  Step Next() {
    if (seen_ >= end_) {
      truncated_ = true;
      return Step::kStop;
    }
    const bool take = seen_ >= offset_;
    ++seen_;
    return take ? Step::kTake : Step::kSkip;
  }

  bool Truncated() const { return truncated_; }

 private:
  uint64_t offset_;
  uint64_t end_ = 0;
  uint64_t seen_ = 0;
  bool truncated_ = false;
};

}  // namespace zelk::storage::keeper
