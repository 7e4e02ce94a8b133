// Big-integer fields: an arbitrary-precision integer carried as a string field of decimal text.
// Written always: zero and absent as "0". Read as an integer literal (see
// core::ParseIntegerLiteral) whose magnitude needs at most 256 bits; an empty payload leaves the
// held value as it was.
//
// The field types hold core::BigInt values but only declare the type (bigint_fwd.h), so that the
// generated message headers and codecs compile without Boost.Multiprecision: every operation that
// needs the value's layout is out of line. Code that reads or sets the values includes
// platform/core/bigint.h.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/bigint_fwd.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::proto {

// An optional big integer, used as std::optional<core::BigInt> is.
class BigIntField {
 public:
  BigIntField() noexcept {}
  BigIntField(std::nullopt_t) noexcept {}
  BigIntField(const core::BigInt& v);
  BigIntField(core::BigInt&& v) noexcept;
  BigIntField(const BigIntField& other);
  BigIntField(BigIntField&& other) noexcept;
  BigIntField& operator=(const BigIntField& other);
  BigIntField& operator=(BigIntField&& other) noexcept;
  BigIntField& operator=(const core::BigInt& v);
  BigIntField& operator=(core::BigInt&& v) noexcept;
  BigIntField& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  template <std::integral T>
  BigIntField& operator=(T v) {
    if constexpr (std::is_signed_v<T>) {
      SetInt(static_cast<int64_t>(v));
    } else {
      SetUint(static_cast<uint64_t>(v));
    }
    return *this;
  }
  ~BigIntField() { reset(); }

  bool has_value() const noexcept { return has_; }
  explicit operator bool() const noexcept { return has_; }
  void reset() noexcept {
    if (has_) Destroy();
  }

  // The held value; the field must hold one.
  core::BigInt& operator*() & noexcept { return *Ptr(); }
  const core::BigInt& operator*() const& noexcept { return *Ptr(); }
  core::BigInt* operator->() noexcept { return Ptr(); }
  const core::BigInt* operator->() const noexcept { return Ptr(); }
  // The held value; checks that there is one.
  core::BigInt& value() &;
  const core::BigInt& value() const&;
  core::BigInt value_or(const core::BigInt& fallback) const;
  core::BigInt& emplace();

  friend bool operator==(const BigIntField& a, const BigIntField& b);
  friend bool operator==(const BigIntField& a, const core::BigInt& b);

 private:
  core::BigInt* Ptr() noexcept { return reinterpret_cast<core::BigInt*>(storage_); }
  const core::BigInt* Ptr() const noexcept {
    return reinterpret_cast<const core::BigInt*>(storage_);
  }
  void Destroy() noexcept;
  void SetInt(int64_t v);
  void SetUint(uint64_t v);

  // Room for one core::BigInt (checked where the type is complete).
  struct alignas(16) Storage {
    unsigned char bytes[32];
  };
  alignas(Storage) unsigned char storage_[sizeof(Storage)];
  bool has_ = false;
};

// A repeated big-integer field: a std::vector of core::BigInt whose members are instantiated out
// of line, where the element type is complete.
class BigIntList : public std::vector<core::BigInt> {
 public:
  BigIntList() noexcept;
  BigIntList(std::initializer_list<core::BigInt> values);
  BigIntList(const BigIntList& other);
  BigIntList(BigIntList&& other) noexcept;
  BigIntList& operator=(const BigIntList& other);
  BigIntList& operator=(BigIntList&& other) noexcept;
  BigIntList& operator=(std::initializer_list<core::BigInt> values);
  ~BigIntList();

  friend bool operator==(const BigIntList& a, const BigIntList& b);
};

inline constexpr size_t kMaxBigIntBits = 256;

// Length of the written text: 1 for zero or absent.
inline size_t BigIntTextSize(const BigIntField& v) { return v ? core::DecimalLen(*v) : 1; }

// Writes the text and its length in front of p (tag not included).
uint8_t* WriteBigIntBackward(const BigIntField& v, uint8_t* p);

// The same for one element of a repeated big-integer field.
uint8_t* WriteBigIntBackward(const core::BigInt& v, uint8_t* p);

// Every element of a repeated big-integer field, each after its tag of tag_size bytes.
uint8_t* WriteRepeatedBigIntBackward(const BigIntList& v, const char* tag, size_t tag_size,
                                     uint8_t* p);

// "math/big: cannot unmarshal %q into a *big.Int": the text is no integer literal. The wire and
// JSON readers of big integers both fail with it.
core::Error BigIntSyntaxError(std::string_view text);

// Reads a payload into v. Errors: "math/big: cannot unmarshal %q into a *big.Int" for a text
// that is not an integer literal; "integer out of range; got: %d, max: %d" beyond 256 bits.
core::Status ReadBigInt(core::ByteView payload, BigIntField& v);

}  // namespace zelk::proto
