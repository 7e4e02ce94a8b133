// Multiformats unsigned varints.
//
// Format: the value in groups of 7 bits, least significant group first, one group per byte;
// every byte but the last has its high bit (0x80) set. At most 9 bytes, so values below 2^63;
// readers accept only the minimal (shortest) encoding of a value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

inline constexpr size_t kMaxUvarintLength = 9;
inline constexpr uint64_t kMaxUvarintValue = (uint64_t{1} << 63) - 1;

// Identities of the reading errors, with the texts "varints larger than uint63 not
// supported", "varints malformed, could not reach the end" and "varint not minimally
// encoded".
inline constexpr core::ErrorKind kVarintOverflow{"varint", 1};
inline constexpr core::ErrorKind kVarintUnderflow{"varint", 2};
inline constexpr core::ErrorKind kVarintNotMinimal{"varint", 3};

// Appends the encoding of a value; a 32-bit value always fits.
void AppendUvarint(core::Bytes& out, uint32_t value);
// The encoding of a value; fails with the overflow error above 2^63 - 1.
core::Result<core::Bytes> EncodeUvarint(uint64_t value);

struct Uvarint {
  uint64_t value = 0;
  size_t length = 0;  // bytes read
};

// Reads one varint at the start of data (bytes after it are left alone). Total on any input.
core::Result<Uvarint> ReadUvarint(core::ByteView data);

}  // namespace zelk::encoding
