/*
 * Builds the errors that decoding and encoding report. Six carry a kind from errors.h, so a caller
 * can tell them apart without comparing text. The other four put the offending wire type, field or
 * message into the text and are given no kind here.
 */
#include "platform/proto/errors.h"

#include <string>

namespace zelk::proto {

core::Error ErrInvalidLength() {
  return core::Error::OfKind(kErrInvalidLength, "proto: negative length found during unmarshaling");
}

core::Error ErrIntOverflow() {
  return core::Error::OfKind(kErrIntOverflow, "proto: integer overflow");
}

core::Error ErrUnexpectedEndOfGroup() {
  return core::Error::OfKind(kErrUnexpectedEndOfGroup, "proto: unexpected end of group");
}

// The kind belongs to the "io" domain, not "proto", and the text has no "proto: " prefix.
core::Error ErrUnexpectedEof() { return core::Error::OfKind(kErrUnexpectedEof, "unexpected EOF"); }

core::Error ErrBufferTooSmall(size_t need, size_t have) {
  return core::Error::OfKind(kErrBufferTooSmall, "proto: buffer too small: need " +
                                                     std::to_string(need) + " bytes, have " +
                                                     std::to_string(have));
}

core::Error ErrNestingTooDeep() {
  return core::Error::OfKind(kErrNestingTooDeep, "proto: exceeded maximum recursion depth");
}

core::Error ErrIllegalWireType(uint32_t wire_type) {
  return core::Error::New("proto: illegal wireType " + std::to_string(wire_type));
}

core::Error ErrEndGroupForNonGroup(std::string_view message) {
  std::string text = "proto: ";
  text.append(message).append(": wiretype end group for non-group");
  return core::Error::New(std::move(text));
}

// The field is signed because DecodeOtherField passes numbers that came out zero or negative:
// field 0 with wire type 2 in message M gives "proto: M: illegal tag 0 (wire type 2)".
core::Error ErrIllegalTag(std::string_view message, int32_t field, uint32_t wire_type) {
  std::string text = "proto: ";
  text.append(message)
      .append(": illegal tag ")
      .append(std::to_string(field))
      .append(" (wire type ")
      .append(std::to_string(wire_type))
      .append(")");
  return core::Error::New(std::move(text));
}

core::Error ErrWrongWireType(uint32_t wire_type, std::string_view field) {
  std::string text = "proto: wrong wireType = " + std::to_string(wire_type) + " for field ";
  text.append(field);
  return core::Error::New(std::move(text));
}

}  // namespace zelk::proto
