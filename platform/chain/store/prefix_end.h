// The end of a prefix walk: the first key after every key that starts with the prefix.
#pragma once

#include <optional>

#include "platform/core/bytes.h"

namespace zelk::chain {

// The prefix with its last byte incremented, where a 0xFF last byte is dropped and the carry
// moves to the byte before it: {0x01, 0xFF} -> {0x02}, {0x01, 0x02} -> {0x01, 0x03}. A prefix of
// 0xFF bytes only (and the empty prefix) has no end: the walk runs to the last key.
std::optional<core::Bytes> PrefixEnd(core::ByteView prefix);

}  // namespace zelk::chain
