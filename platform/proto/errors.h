// The decoding errors of our generated messages. Their texts are part of the contract: chain
// nodes and clients compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::proto {

inline constexpr core::ErrorKind kErrInvalidLength{"proto", 1};
inline constexpr core::ErrorKind kErrIntOverflow{"proto", 2};
inline constexpr core::ErrorKind kErrUnexpectedEndOfGroup{"proto", 3};
inline constexpr core::ErrorKind kErrNestingTooDeep{"proto", 4};
inline constexpr core::ErrorKind kErrBufferTooSmall{"proto", 5};
inline constexpr core::ErrorKind kErrUnexpectedEof{"io", 1};

// "proto: negative length found during unmarshaling"
core::Error ErrInvalidLength();
// "proto: integer overflow"
core::Error ErrIntOverflow();
// "proto: unexpected end of group"
core::Error ErrUnexpectedEndOfGroup();
// "unexpected EOF"
core::Error ErrUnexpectedEof();
// "proto: buffer too small: need %d bytes, have %d": a caller's buffer shorter than the
// encoding.
core::Error ErrBufferTooSmall(size_t need, size_t have);
// "proto: exceeded maximum recursion depth": messages nested deeper than kMaxNestingDepth.
core::Error ErrNestingTooDeep();
// "proto: illegal wireType %d"
core::Error ErrIllegalWireType(uint32_t wire_type);
// "proto: <Message>: wiretype end group for non-group"
core::Error ErrEndGroupForNonGroup(std::string_view message);
// "proto: <Message>: illegal tag %d (wire type %d)"
core::Error ErrIllegalTag(std::string_view message, int32_t field, uint32_t wire_type);
// "proto: wrong wireType = %d for field <Field>"
core::Error ErrWrongWireType(uint32_t wire_type, std::string_view field);

}  // namespace zelk::proto
