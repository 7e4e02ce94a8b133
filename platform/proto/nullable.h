// Nullable<T>: an optional embedded message held behind a pointer, so that a message may embed
// its own type. Copies are deep; two Nullables are equal when both are absent or both hold
// equal messages.
#pragma once

#include <memory>

namespace zelk::proto {

template <typename T>
class Nullable {
 public:
  Nullable() = default;
  Nullable(const Nullable& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Nullable(Nullable&&) noexcept = default;
  Nullable& operator=(const Nullable& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Nullable& operator=(Nullable&&) noexcept = default;
  Nullable(const T& value) : p_(std::make_unique<T>(value)) {}  // NOLINT: implicit on purpose

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  // The held message, first created empty when absent.
  T& Emplace() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

  friend bool operator==(const Nullable& a, const Nullable& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace zelk::proto
