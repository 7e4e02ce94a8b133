/*
 * Tests three helpers for signed transfers: the width check on an address, the chain id that names
 * the signing domain, and the recovery of a signer from a signature. Refusals are compared by
 * their full error text, so a changed message fails here as much as a changed rule. The signing
 * key and the high-s twin come from the transfer fixture's header, while the chain id test wires a
 * fake EVM of its own.
 */
#include "x/storage/keeper/deal/transfer/signed_authorization.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/deal/transfer/tests/transfer_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

TEST(SignedAuthorization, AddressesMustHaveTwentyBytes) {
  // 19 and 21 sit on either side of the only accepted length, and 0 shows that empty input is
  // refused rather than read as a zero address.
  for (size_t n : {0, 19, 21}) {
    SCOPED_TRACE(n);
    auto got = transferAddress20(core::Bytes(n, 0x11));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "address must be 20 bytes, got " + std::to_string(n));
  }
  auto ok = transferAddress20(core::Bytes(20, 0x11));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Addr(0x11));
}

TEST(SignedAuthorization, ChainIdComesFromTheEvmAndIsNeverZero) {
  KeeperFixture f;
  chain::fakes::FakeEvmKeeper evm;
  chain::Context ctx = f.Ctx();
  // Without WithEvm the keeper must give the same error as a wired EVM that holds no id.
  auto none = transferEVMChainID(f.keeper, ctx);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "EVM chain id is not configured");
  const Keeper k = f.keeper.WithEvm(&evm);
  struct Case {
    std::optional<uint64_t> id;
    std::string want;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, "EVM chain id is not configured"},
                                         {0, "EVM chain id 0 cannot name a signing domain"},
                                         {1, ""},
                                         {UINT64_MAX, ""}}) {
    // 12345 is only a label for the case without an id, which keeps its trace apart from that of
    // id 0.
    SCOPED_TRACE(c.id.value_or(12345));
    evm.SetChainId(c.id);
    auto got = transferEVMChainID(k, ctx);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.id);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(SignedAuthorization, SignerRecoveryKeepsEip2) {
  const eth::PrivateKey key = OwnerKey();
  const Hash digest = eth::Keccak256(core::Bytes{1, 2, 3});
  const eth::Signature sig = eth::Sign(key, digest);
  const core::Bytes low(sig.begin(), sig.end());
  auto with_v = [&](uint8_t v) {
    core::Bytes b = low;
    b[64] = v;
    return b;
  };
  const uint8_t v = sig[64];
  struct Case {
    std::string name;
    core::Bytes signature;
    std::string want;  // empty: recovers the key's address
  };
  // The signing step gives v as 0 or 1, so the legacy form is 27 or 28. 29 is the first value past
  // that pair and must fail just as a plain 2 does.
  const std::vector<Case> cases = {
      {"v as signed", low, ""},
      {"legacy v", with_v(static_cast<uint8_t>(v + 27)), ""},
      {"v 2", with_v(2), "recover signer: invalid recovery id: must be 0 or 1"},
      {"v 29", with_v(29), "recover signer: invalid recovery id: must be 0 or 1"},
      {"high s twin", HighSTwin(low),
       "recover signer: signature S value exceeds half curve order (EIP-2)"},
      {"64 bytes", core::Bytes(low.begin(), low.begin() + 64), "signature must be 65 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = recoverTransferSigner(c.signature, digest);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, eth::AddressOf(key));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  // The twin is a good signature of the same key but for the rule: the curve accepts it.
  auto any = eth::RecoverAnyS(digest, HighSTwin(low));
  ASSERT_TRUE(any);
  EXPECT_EQ(eth::AddressOf(*any), eth::AddressOf(key));
  // The caller's bytes stay as they were.
  core::Bytes legacy = with_v(static_cast<uint8_t>(v + 27));
  // Recovery accepts 27 or 28 but must not lower the byte in the caller's buffer, or the next
  // check would find 0 or 1.
  ASSERT_TRUE(recoverTransferSigner(legacy, digest));
  EXPECT_EQ(legacy[64], v + 27);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
