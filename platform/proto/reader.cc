/*
 * Decodes protobuf wire values from a bounded byte range and turns read faults into errors. Skip
 * and the Reader's slow path share one bounds-checked varint loop, so both keep the same limits. A
 * Reader read that fails records its fault and gives false, and Finish later turns that into a
 * status. Fields to be dropped are measured by Skip from their tag onward, and SkipField then
 * tests the measured end against the input.
 */
#include "platform/proto/reader.h"

#include <limits>

#include "platform/proto/errors.h"
#include "platform/proto/wire.h"

namespace zelk::proto {
namespace {

// A varint over [p, end) from index i; see the rules in reader.h.
Fault VarintAt(const uint8_t* data, int64_t size, int64_t& i, uint64_t& v) {
  v = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Shifts 0 to 63 admit ten bytes, and of the tenth only the lowest payload bit still fits in
    // v. An eleventh round would shift by 70, which is undefined for a 64-bit value.
    if (shift >= 64) return Fault::kIntOverflow;
    if (i >= size) return Fault::kUnexpectedEof;
    const uint8_t b = data[i++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return Fault::kNone;
  }
}

}  // namespace

SkipResult Skip(core::ByteView field) {
  const uint8_t* data = field.data();
  const auto size = static_cast<int64_t>(field.size());
  int64_t q = 0;
  int depth = 0;
  while (q < size) {
    uint64_t tag;
    if (Fault f = VarintAt(data, size, q, tag); f != Fault::kNone) return {0, f};
    const auto wire = static_cast<uint32_t>(tag & 7);
    switch (wire) {
      case kVarint: {
        uint64_t ignored;
        if (Fault f = VarintAt(data, size, q, ignored); f != Fault::kNone) return {0, f};
        break;
      }
      case kFixed64:
        q += 8;
        break;
      case kLengthDelimited: {
        uint64_t raw;
        if (Fault f = VarintAt(data, size, q, raw); f != Fault::kNone) return {0, f};
        const auto length = static_cast<int64_t>(raw);
        if (length < 0) return {0, Fault::kInvalidLength};
        int64_t next;
        if (__builtin_add_overflow(q, length, &next)) return {0, Fault::kInvalidLength};
        q = next;
        break;
      }
      case kStartGroup:
        ++depth;
        break;
      case kEndGroup:
        if (depth == 0) return {0, Fault::kUnexpectedEndOfGroup};
        --depth;
        break;
      case kFixed32:
        q += 4;
        break;
      default:
        return {0, Fault::kIllegalWireType, wire};
    }
    if (q < 0) return {0, Fault::kInvalidLength};
    // At depth 0 one whole field has been consumed. Inside a group the loop goes on: the bytes 0b
    // 08 01 0c open a group, pass a varint field at depth 1 and close the group, giving length 4.
    if (depth == 0) return {q, Fault::kNone};
  }
  // Reached on empty input, or when the input ends or a jump passes its end while a group is still
  // open.
  return {0, Fault::kUnexpectedEof};
}

core::Error FaultError(Fault fault, uint32_t wire_type) {
  switch (fault) {
    case Fault::kIntOverflow:
      return ErrIntOverflow();
    case Fault::kInvalidLength:
      return ErrInvalidLength();
    case Fault::kUnexpectedEndOfGroup:
      return ErrUnexpectedEndOfGroup();
    case Fault::kIllegalWireType:
      return ErrIllegalWireType(wire_type);
    // kNone shares this error, so a Reader asked for its failure with no fault recorded still
    // yields an error.
    case Fault::kUnexpectedEof:
    case Fault::kNone:
      break;
  }
  return ErrUnexpectedEof();
}

core::Status Reader::Finish(bool ok) const {
  if (ok) return {};
  return std::unexpected(Failure());
}

bool Reader::ReadVarintSlow(uint64_t& v) {
  int64_t i = 0;
  // Counting in a local index leaves p_ on the varint's first byte when the read fails.
  Fault f = VarintAt(p_, end_ - p_, i, v);
  if (f != Fault::kNone) return Fail(f);
  p_ += i;
  return true;
}

bool Reader::ReadLengthDelimited(core::ByteView& payload) {
  uint64_t raw;
  if (!ReadVarint(raw)) return false;
  if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Fail(Fault::kInvalidLength);
  }
  // The end position is a signed 64-bit offset into the input: overflow is an invalid length.
  int64_t end_index;
  if (__builtin_add_overflow(static_cast<int64_t>(p_ - begin_), static_cast<int64_t>(raw),
                             &end_index)) {
    return Fail(Fault::kInvalidLength);
  }
  // With 10 input bytes and a payload starting at offset 4, a length of 6 ends at 10 and passes,
  // while 7 ends at 11 and fails.
  if (end_index > end_ - begin_) return Fail(Fault::kUnexpectedEof);
  payload = core::ByteView(p_, static_cast<size_t>(raw));
  p_ += raw;
  return true;
}

bool Reader::ReadFixed32(uint32_t& v) {
  if (end_ - p_ < 4) return Fail(Fault::kUnexpectedEof);
  v = 0;
  // Bytes combine least significant first whatever the host's byte order: 01 02 00 00 gives 513.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
  p_ += 4;
  return true;
}

bool Reader::ReadFixed64(uint64_t& v) {
  if (end_ - p_ < 8) return Fail(Fault::kUnexpectedEof);
  v = 0;
  // The cast must come before the shift, since a promoted int is too narrow for shifts up to 56.
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
  p_ += 8;
  return true;
}

bool Reader::SkipField(const uint8_t* field_start) {
  // Measuring restarts at the tag because Skip takes the wire type from it and, for a group,
  // starts its depth count there.
  const SkipResult r = Skip(core::ByteView(field_start, static_cast<size_t>(end_ - field_start)));
  if (r.fault != Fault::kNone) {
    fault_wire_ = r.wire_type;
    return Fail(r.fault);
  }
  // A negative count cannot come from Skip, which tests it; the end test catches fields that
  // run past the input.
  if (r.length > end_ - field_start) return Fail(Fault::kUnexpectedEof);
  p_ = field_start + r.length;
  return true;
}

}  // namespace zelk::proto
