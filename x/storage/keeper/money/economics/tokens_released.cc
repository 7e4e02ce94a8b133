/*
 * Keeps one stored counter of released tokens. Adding reads the current value strictly, so a
 * record that does not decode stops the addition instead of being taken for 0 and overwritten.
 */
#include "x/storage/keeper/money/economics/tokens_released.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/types/records/state_tokens_released.h"

namespace zelk::storage::keeper {

core::Result<core::BigInt> GetTokensReleasedStrict(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(TokensReleasedKey()));
  if (!raw) return core::BigInt(0);
  return DecodeTokensReleased(*raw);
}

core::Status SetTokensReleased(const Keeper& k, chain::Context& ctx, const core::BigInt& amount) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeTokensReleased(amount));
  auto store = k.store(ctx);
  return store.Set(TokensReleasedKey(), value);
}

core::Status AddTokensReleased(const Keeper& k, chain::Context& ctx, const Amount& delta) {
  const core::BigInt d = delta ? *delta : core::BigInt(0);
  if (d.sign() < 0) return core::Fail("tokens released: negative delta " + d.str());
  ASSIGN_OR_RETURN(core::BigInt current, GetTokensReleasedStrict(k, ctx));
  const core::BigInt sum = current + d;
  // The sum is checked before anything is written. The largest total that passes is 2^128 - 1;
  // adding 1 to it gives 2^128 and fails.
  if (sum >= (core::BigInt(1) << 128)) return core::Fail(ErrU128Overflow());
  return SetTokensReleased(k, ctx, sum);
}

}  // namespace zelk::storage::keeper
