// The reading side of the wire format (see wire.h for the grammar), with the exact failure
// rules of our generated decoders:
//   - a varint fails with "proto: integer overflow" once ten bytes were taken in and more
//     follow (tested before the end of input), and with "unexpected EOF" when input ends;
//     bits beyond the 64th are dropped;
//   - a length is read as a signed 64-bit number: negative, or an end position that
//     overflows, fails with "proto: negative length found during unmarshaling"; a payload
//     running past the input fails with "unexpected EOF";
//   - a field the message does not define is measured by Skip and dropped.
// A Reader records its first failure; generated code returns Failure() as soon as a read
// gives false.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::proto {

// How deep messages may nest inside the outermost one being decoded (it sits at depth 0): a
// message at a greater depth fails with ErrNestingTooDeep, so input cannot drive the
// decoders' recursion without bound.
inline constexpr int kMaxNestingDepth = 100;

enum class Fault : uint8_t {
  kNone,
  kIntOverflow,
  kUnexpectedEof,
  kInvalidLength,
  kUnexpectedEndOfGroup,
  kIllegalWireType,
};

// The length of the whole field that starts at the beginning of `field` (tag included), or
// the fault. Groups are skipped up to their matching end, nested groups included. Positions
// after fixed-width and length-delimited values are not tested against the end of `field`:
// the caller does that.
struct SkipResult {
  int64_t length = 0;
  Fault fault = Fault::kNone;
  uint32_t wire_type = 0;  // for kIllegalWireType
};
SkipResult Skip(core::ByteView field);

// The error value of a fault.
core::Error FaultError(Fault fault, uint32_t wire_type = 0);

class Reader {
 public:
  explicit Reader(core::ByteView input)
      : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

  bool Done() const { return p_ >= end_; }
  const uint8_t* Position() const { return p_; }

  bool ReadVarint(uint64_t& v) {
    if (p_ < end_ && *p_ < 0x80) {
      v = *p_++;
      return true;
    }
    return ReadVarintSlow(v);
  }

  // A length-delimited payload; the view points into the input.
  bool ReadLengthDelimited(core::ByteView& payload);
  bool ReadFixed32(uint32_t& v);
  bool ReadFixed64(uint64_t& v);

  // Skips the undefined field that began at `field_start` (at or before the current position,
  // which lies after its tag) and moves past it.
  bool SkipField(const uint8_t* field_start);

  // A reader over `part` of this reader's input (a payload it gave): at the same nesting depth
  // (a packed block), or one level deeper (an embedded message). FailFrom takes its failure
  // back.
  Reader Part(core::ByteView part) const {
    Reader r(part);
    r.depth_ = depth_;
    return r;
  }
  Reader Nested(core::ByteView payload) const {
    Reader r(payload);
    r.depth_ = depth_ + 1;
    return r;
  }
  // False for a message nested deeper than kMaxNestingDepth.
  bool WithinDepth() const { return depth_ <= kMaxNestingDepth; }

  // Records an error other than a read fault; gives false.
  bool Fail(core::Error e) {
    error_ = std::move(e);
    return false;
  }
  // Takes the failure of a reader made by Part; gives false.
  bool FailFrom(const Reader& part) {
    fault_ = part.fault_;
    fault_wire_ = part.fault_wire_;
    error_ = part.error_;
    return false;
  }

  // The error of the first failed read.
  core::Error Failure() const { return error_ ? *error_ : FaultError(fault_, fault_wire_); }
  // The status of a decoder that gave `ok`.
  core::Status Finish(bool ok) const;

 private:
  bool ReadVarintSlow(uint64_t& v);
  bool Fail(Fault f) {
    fault_ = f;
    return false;
  }

  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  Fault fault_ = Fault::kNone;
  uint32_t fault_wire_ = 0;
  std::optional<core::Error> error_;
  int depth_ = 0;  // of the message this reader decodes; the outermost one is at 0
};

}  // namespace zelk::proto
