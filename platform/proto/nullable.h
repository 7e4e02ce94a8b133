// Nullable<T>: an optional embedded message held behind a pointer, so that a message may embed
// its own type. Copies are deep; two Nullables are equal when both are absent or both hold
// equal messages.
#pragma once


namespace zelk::proto {

template <typename T>
class Nullable {
 public:
  Nullable() = default;
  Nullable(const Nullable& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}
  Nullable(Nullable&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Nullable& operator=(const Nullable& other) {
    if (this != &other) Replace(other.p_ ? new T(*other.p_) : nullptr);
    return *this;
  }
  Nullable& operator=(Nullable&& other) noexcept {
    if (this != &other) {
      Replace(other.p_);
      other.p_ = nullptr;
    }
    return *this;
  }
  Nullable(const T& value) : p_(new T(value)) {}  // NOLINT: implicit on purpose
  ~Nullable() { delete p_; }

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T* get() { return p_; }
  const T* get() const { return p_; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

  // The held message, first created empty when absent.
  T& Emplace() {
    if (!p_) p_ = new T();
    return *p_;
  }
  void reset() { Replace(nullptr); }

  friend bool operator==(const Nullable& a, const Nullable& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  void Replace(T* p) {
    T* old = p_;
    p_ = p;
    delete old;
  }

  // Owned. A plain pointer rather than std::unique_ptr: every message type instantiates this
  // class, and unique_ptr's machinery is a large part of compiling the generated code.
  T* p_ = nullptr;
};

}  // namespace zelk::proto
