// The running total of tokens that emission has released to their receivers, under 0xB1: the
// per-block release adds what each block pays out, and the seal of each epoch distribution
// adds what it paid the miners. It only grows.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

// The counter; 0 while none is stored; the decoder's error unchanged.
core::Result<core::BigInt> GetTokensReleasedStrict(const Keeper& k, chain::Context& ctx);
// Writes the counter; the encoder refuses a negative amount and one of 2^128 or more.
core::Status SetTokensReleased(const Keeper& k, chain::Context& ctx, const core::BigInt& amount);
// Adds a non-negative delta (absent counts as 0) and writes the counter, also for 0. Errors:
// "tokens released: negative delta %s", the reader's, "u128 overflow" for a sum of 2^128 or
// more (the counter then keeps its value).
core::Status AddTokensReleased(const Keeper& k, chain::Context& ctx, const Amount& delta);

}  // namespace zelk::storage::keeper
