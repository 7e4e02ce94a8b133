/*
 * Opens and closes walks of the in-memory store under one mutex, while stepping and reading a walk
 * take no lock. Iterate hands out a Walk that keeps a reference to the store's mutex, so a walk
 * must be closed or destroyed before its store.
 */
#include "testing/fakenet/node/shared_read_store.h"

#include <utility>

namespace zelk::fakenet {

// The in-memory store's walk, closed under the store's walk lock.
class SharedReadStore::Walk final : public chain::Iterator {
 public:
  Walk(std::unique_ptr<chain::Iterator> inner, std::mutex& mu) : inner_(std::move(inner)), mu_(mu) {}
  ~Walk() override { (void)Close(); }

  bool Valid() const override { return inner_ != nullptr && inner_->Valid(); }
  void Next() override { inner_->Next(); }
  core::ByteView Key() const override { return inner_->Key(); }
  core::ByteView Value() const override { return inner_->Value(); }
  core::Status Close() override {
    // A repeated close, such as the destructor's after an explicit one, returns the first result
    // and takes no lock.
    if (inner_ == nullptr) return closed_;
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = inner_->Close();
    inner_.reset();
    return closed_;
  }

 private:
  std::unique_ptr<chain::Iterator> inner_;
  std::mutex& mu_;
  core::Status closed_;
};

core::Result<std::unique_ptr<chain::Iterator>> SharedReadStore::Iterate(chain::KeyRange range,
                                                                        chain::Direction direction) {
  std::lock_guard<std::mutex> lock(walks_mu_);
  auto walk = rows_.Iterate(range, direction);
  if (!walk) return walk;
  return std::unique_ptr<chain::Iterator>(std::make_unique<Walk>(std::move(*walk), walks_mu_));
}

}  // namespace zelk::fakenet
