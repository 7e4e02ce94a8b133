#include "platform/encoding/varint.h"

namespace zelk::encoding {
namespace {

void AppendAny(core::Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

void AppendUvarint(core::Bytes& out, uint32_t value) { AppendAny(out, value); }

core::Result<core::Bytes> EncodeUvarint(uint64_t value) {
  if (value > kMaxUvarintValue) {
    return core::Fail(
        core::Error::OfKind(kVarintOverflow, "varints larger than uint63 not supported"));
  }
  core::Bytes out;
  AppendAny(out, value);
  return out;
}

core::Result<Uvarint> ReadUvarint(core::ByteView data) {
  uint64_t value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t b = data[i];
    // The ninth byte is the last one allowed and must end the number.
    if (i + 1 == kMaxUvarintLength && b >= 0x80) {
      return core::Fail(
          core::Error::OfKind(kVarintOverflow, "varints larger than uint63 not supported"));
    }
    if (b < 0x80) {
      // A zero final group after other groups could have been left out.
      if (b == 0 && shift > 0) {
        return core::Fail(core::Error::OfKind(kVarintNotMinimal, "varint not minimally encoded"));
      }
      return Uvarint{value | (uint64_t{b} << shift), i + 1};
    }
    value |= uint64_t{b & 0x7fu} << shift;
    shift += 7;
  }
  return core::Fail(
      core::Error::OfKind(kVarintUnderflow, "varints malformed, could not reach the end"));
}

}  // namespace zelk::encoding
