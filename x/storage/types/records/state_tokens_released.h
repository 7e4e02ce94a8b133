// The total of tokens released by emission up to now.
//
// value := version u16 (2) | ReleasedTotal amount                             (18 bytes)
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

// The sentinel "invalid tokens released". Unlike the other ledgers, an amount of 2^128 or more
// fails wrapped in it: "invalid tokens released: u128 overflow".
const core::Error& ErrInvalidTokensReleased();

[[nodiscard]] core::Result<core::Bytes> EncodeTokensReleased(const Amount& released);
[[nodiscard]] core::Result<core::BigInt> DecodeTokensReleased(core::ByteView value);

}  // namespace zelk::storage
