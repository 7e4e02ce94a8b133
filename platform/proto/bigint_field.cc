/*
 * Keeps an optional big integer in inline storage, and reads and writes such integers, single or
 * in lists, as decimal text. In a BigIntField, has_ must be true exactly while storage_ holds a
 * live BigInt, since assignment and destruction go by it. The writers fill a buffer from its end
 * towards its start, digits first, then their length, then the tag, so a length is known by the
 * time it is written. ReadBigInt takes the payload alone, without tag and length.
 */
#include "platform/proto/bigint_field.h"

#include <new>
#include <string>
#include <utility>

#include "platform/core/bigint.h"
#include "platform/core/check.h"
#include "platform/core/strconv.h"
#include "platform/proto/field_encode.h"
#include "platform/proto/wire.h"

namespace zelk::proto {

BigIntField::BigIntField(const core::BigInt& v) {
  new (storage_) core::BigInt(v);
  has_ = true;
}

BigIntField::BigIntField(core::BigInt&& v) noexcept {
  new (storage_) core::BigInt(std::move(v));
  has_ = true;
}

BigIntField::BigIntField(const BigIntField& other) {
  if (other.has_) {
    new (storage_) core::BigInt(*other);
    has_ = true;
  }
}

// The source keeps has_ set and holds a moved-from BigInt that still has to be destroyed; moving
// does not empty it.
BigIntField::BigIntField(BigIntField&& other) noexcept {
  if (other.has_) {
    new (storage_) core::BigInt(std::move(*other));
    has_ = true;
  }
}

BigIntField& BigIntField::operator=(const BigIntField& other) {
  if (this == &other) return *this;
  if (!other.has_) {
    reset();
    return *this;
  }
  // Goes to the BigInt overload, which assigns or constructs according to this field's own state.
  return *this = *other;
}

BigIntField& BigIntField::operator=(BigIntField&& other) noexcept {
  if (this == &other) return *this;
  if (!other.has_) {
    reset();
    return *this;
  }
  return *this = std::move(*other);
}

BigIntField& BigIntField::operator=(const core::BigInt& v) {
  if (has_) {
    *Ptr() = v;
  } else {
    // has_ turns true only after the construction, so a copy that throws leaves the field empty
    // instead of claiming a value that was never built.
    new (storage_) core::BigInt(v);
    has_ = true;
  }
  return *this;
}

BigIntField& BigIntField::operator=(core::BigInt&& v) noexcept {
  if (has_) {
    *Ptr() = std::move(v);
  } else {
    new (storage_) core::BigInt(std::move(v));
    has_ = true;
  }
  return *this;
}

// Needs a live value: it runs the destructor without looking at has_.
void BigIntField::Destroy() noexcept {
  // The build stops here if BigInt outgrows Storage in size or alignment, which the placement news
  // rely on.
  static_assert(sizeof(core::BigInt) <= sizeof(Storage) && alignof(core::BigInt) <= alignof(Storage));
  Ptr()->~BigInt();
  has_ = false;
}

void BigIntField::SetInt(int64_t v) { *this = core::BigInt(v); }
void BigIntField::SetUint(uint64_t v) { *this = core::BigInt(v); }

core::BigInt& BigIntField::value() & {
  ZELK_CHECK(has_);
  return *Ptr();
}

const core::BigInt& BigIntField::value() const& {
  ZELK_CHECK(has_);
  return *Ptr();
}

core::BigInt BigIntField::value_or(const core::BigInt& fallback) const {
  return has_ ? *Ptr() : fallback;
}

// Starts over even when a value is set, so the caller gets a default BigInt and not the former
// one.
core::BigInt& BigIntField::emplace() {
  reset();
  new (storage_) core::BigInt();
  has_ = true;
  return *Ptr();
}

// Two empty fields are equal, but an empty field differs from one that holds zero.
bool operator==(const BigIntField& a, const BigIntField& b) {
  if (a.has_ != b.has_) return false;
  return !a.has_ || *a == *b;
}

bool operator==(const BigIntField& a, const core::BigInt& b) { return a.has_ && *a == b; }

BigIntList::BigIntList() noexcept = default;
BigIntList::BigIntList(std::initializer_list<core::BigInt> values)
    : std::vector<core::BigInt>(values) {}
BigIntList::BigIntList(const BigIntList& other) = default;
BigIntList::BigIntList(BigIntList&& other) noexcept = default;
BigIntList& BigIntList::operator=(const BigIntList& other) = default;
BigIntList& BigIntList::operator=(BigIntList&& other) noexcept = default;
BigIntList& BigIntList::operator=(std::initializer_list<core::BigInt> values) {
  std::vector<core::BigInt>::operator=(values);
  return *this;
}
BigIntList::~BigIntList() = default;

bool operator==(const BigIntList& a, const BigIntList& b) {
  // The casts select the vector's own comparison; a plain a == b would call this operator again
  // without end.
  return static_cast<const std::vector<core::BigInt>&>(a) ==
         static_cast<const std::vector<core::BigInt>&>(b);
}


size_t RepeatedBigIntSize(const BigIntList& v, size_t tag_size) {
  size_t n = 0;
  // The tag is counted for each element, as WriteRepeatedBigIntBackward repeats it before each
  // one.
  for (const core::BigInt& e : v) n += tag_size + BigIntSize(e);
  return n;
}

// `p` points one past the last byte to write, with enough room before it, and the result points at
// the first byte written. For 123 the digits go in first and the length 3 in front of them: 03 31
// 32 33.
uint8_t* WriteBigIntBackward(const core::BigInt& v, uint8_t* p) {
  const uint8_t* end = p;
  p = reinterpret_cast<uint8_t*>(core::WriteDecimalBackward(v, reinterpret_cast<char*>(p)));
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}

uint8_t* WriteBigIntBackward(const BigIntField& v, uint8_t* p) {
  // An empty field is written as the one-digit text "0", again with the digit before its length of
  // 1.
  if (!v) {
    *--p = '0';
    *--p = 1;
    return p;
  }
  return WriteBigIntBackward(*v, p);
}

uint8_t* WriteRepeatedBigIntBackward(const BigIntList& v, const char* tag, size_t tag_size,
                                     uint8_t* p) {
  // Goes from the last element to the first, so that the buffer, read forward, holds them in list
  // order.
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    p = WriteBigIntBackward(*it, p);
    p = WriteRawBackward(tag, tag_size, p);
  }
  return p;
}

core::Error BigIntSyntaxError(std::string_view text) {
  return core::Error::New("math/big: cannot unmarshal " + core::Quote(text) + " into a *big.Int");
}

core::Status ReadBigInt(core::ByteView payload, BigIntField& v) {
  // An empty payload succeeds and leaves `v` as it was, set or not.
  if (payload.empty()) return {};
  // Most amounts are short decimal texts: read them without the general literal parser.
  if (payload.size() <= 19 && payload[0] >= '0' && payload[0] <= '9' &&
      (payload[0] != '0' || payload.size() == 1)) {
    // At most 19 digits get here, and 9,999,999,999,999,999,999 is below 2^64, so x cannot wrap. A
    // sign, or a leading zero with more behind it, goes to the general parser.
    uint64_t x = 0;
    bool digits = true;
    for (uint8_t c : payload) {
      if (c < '0' || c > '9') {
        // Not yet an error: for a text such as "12x" the general parser below decides.
        digits = false;
        break;
      }
      x = x * 10 + (c - '0');
    }
    if (digits) {
      v = core::BigInt(x);
      return {};
    }
  }
  auto parsed = core::ParseIntegerLiteral(core::AsText(payload), kMaxBigIntBits);
  // A failure without too_wide is a syntax error; one with it is an integer over the bit limit,
  // reported below with its width.
  if (!parsed && !parsed.error().too_wide) {
    return core::Fail(BigIntSyntaxError(core::AsText(payload)));
  }
  if (!parsed) {
    return core::Fail("integer out of range; got: " + std::to_string(parsed.error().bits) +
                      ", max: " + std::to_string(kMaxBigIntBits));
  }
  // Assigned only on success, so a failed read leaves the former value in place.
  v = std::move(*parsed);
  return {};
}

}  // namespace zelk::proto
