// The keeper fixture with the store-backed registry in place of the fake one, and the keys and
// messages of the registry's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/registry/miners/miner_registry.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper::testing {

// One whole token in wei.
inline core::BigInt Tokens(uint64_t whole) {
  return core::BigInt(whole) * core::BigInt(1'000'000'000'000'000'000ull);
}
// A tenth of a token, times `tenths`.
inline core::BigInt TenthTokens(uint64_t tenths) {
  return core::BigInt(tenths) * core::BigInt(100'000'000'000'000'000ull);
}

// The secp256k1 key whose secret is 31 zero bytes then `n`.
inline eth::PrivateKey RegistryKey(uint8_t n) {
  core::Bytes secret(32, 0);
  secret[31] = n;
  return *eth::PrivateKey::FromBytes(secret);
}
inline Address KeyAddress(uint8_t n) { return eth::AddressOf(RegistryKey(n).ToPublicKey()); }
inline std::string CompressedHex(uint8_t n) {
  auto c = RegistryKey(n).ToPublicKey().Compressed();
  return core::HexEncode(c);
}

class RegistryFixture : public KeeperFixture {
 public:
  RegistryFixture() : real(keeper), k(real.keeper()) {}

  // Stores the default parameters with `bytes_per_token` and `cooldown`, which rebuilds both
  // aggregates (present from then on).
  void StoreParams(uint64_t bytes_per_token, int64_t cooldown = 0) {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = bytes_per_token;
    p.MinerCooldownSeconds = cooldown;
    auto s = SetParams(k, ctx, p);
    ASSERT_TRUE(s) << s.error().Text();
  }

  MinerRegistry real;
  const Keeper& k;
};

}  // namespace zelk::storage::keeper::testing
