// Length-prefixed fields with a cap, shared by the records' encoders and decoders. A record
// checks every cap before it writes anything; its decoder checks each length as soon as it is
// read, before the bytes it governs. The refusal is the record's own format ("... length %d
// exceeds %d") with the length and the cap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

inline core::Error CapError(std::string_view format, size_t value, size_t cap) {
  return Errorf(format, {Dec(value), Dec(cap)});
}

// No error when `size` is within `cap`, else the cap error.
inline core::Status CheckCap(std::string_view format, size_t size, size_t cap) {
  if (size > cap) return core::Fail(CapError(format, size, cap));
  return {};
}

// A 2-byte length, then that many bytes as text or as bytes; the cap error for a length above
// `cap`. A short reader gives an empty field and keeps its truncation error.
inline core::Result<std::string> ReadCappedText16(Decoder& d, std::string_view format, size_t cap) {
  const uint16_t n = d.U16();
  if (n > cap) return core::Fail(CapError(format, n, cap));
  return d.Text(n);
}
inline core::Result<core::Bytes> ReadCappedBytes16(Decoder& d, std::string_view format,
                                                   size_t cap) {
  const uint16_t n = d.U16();
  if (n > cap) return core::Fail(CapError(format, n, cap));
  return d.Bytes(n);
}

}  // namespace zelk::storage
