#include "platform/proto/bigint_field.h"

#include <string>

#include "platform/core/strconv.h"
#include "platform/proto/wire.h"

namespace zelk::proto {

uint8_t* WriteBigIntBackward(const core::BigInt& v, uint8_t* p) {
  const uint8_t* end = p;
  p = reinterpret_cast<uint8_t*>(core::WriteDecimalBackward(v, reinterpret_cast<char*>(p)));
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}

uint8_t* WriteBigIntBackward(const BigIntField& v, uint8_t* p) {
  if (!v) {
    *--p = '0';
    *--p = 1;
    return p;
  }
  return WriteBigIntBackward(*v, p);
}

core::Error BigIntSyntaxError(std::string_view text) {
  return core::Error::New("math/big: cannot unmarshal " + core::Quote(text) + " into a *big.Int");
}

core::Status ReadBigInt(core::ByteView payload, BigIntField& v) {
  if (payload.empty()) return {};
  // Most amounts are short decimal texts: read them without the general literal parser.
  if (payload.size() <= 19 && payload[0] >= '0' && payload[0] <= '9' &&
      (payload[0] != '0' || payload.size() == 1)) {
    uint64_t x = 0;
    bool digits = true;
    for (uint8_t c : payload) {
      if (c < '0' || c > '9') {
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
  if (!parsed && !parsed.error().too_wide) {
    return core::Fail(BigIntSyntaxError(core::AsText(payload)));
  }
  if (!parsed) {
    return core::Fail("integer out of range; got: " + std::to_string(parsed.error().bits) +
                      ", max: " + std::to_string(kMaxBigIntBits));
  }
  v = std::move(*parsed);
  return {};
}

}  // namespace zelk::proto
