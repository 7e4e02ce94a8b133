/*
 * Tests the signing of dynamic fee transactions from the outside. One fixed transaction is signed,
 * its raw bytes are decoded again with the RLP decoder, and the signature found there must recover
 * to the signing key's address. A second test changes one field at a time and expects another
 * signing hash.
 */
#include "platform/eth/dynamic_fee_tx.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"

namespace zelk::eth {
namespace {

PrivateKey TestKey() {
  return *PrivateKey::FromHex("4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1");
}

DynamicFeeTx ClaimLike() {
  DynamicFeeTx tx;
  tx.chain_id = 62026;
  tx.nonce = 7;
  tx.max_priority_fee_per_gas = 0;
  tx.max_fee_per_gas = 1200000008;
  tx.gas_limit = 500000;
  tx.to = *ParseAddress("0x0000000000000000000000000000000000000a03");
  // The value is left at its default, which the raw form test expects to be encoded as an empty
  // item.
  tx.data = {0x12, 0x34, 0x56, 0x78};
  return tx;
}

// The raw form carries the nine fields in order, then a signature that recovers to the key.
TEST(DynamicFeeTxTest, RawFormCarriesFieldsAndARecoverableSignature) {
  const DynamicFeeTx tx = ClaimLike();
  const SignedTx signed_tx = SignDynamicFeeTx(tx, TestKey());
  ASSERT_FALSE(signed_tx.raw.empty());
  EXPECT_EQ(signed_tx.raw[0], 0x02);
  EXPECT_EQ(signed_tx.hash, Keccak256(signed_tx.raw));

  // The type byte stands before the RLP list and is not part of it, so decoding starts at the
  // second byte.
  auto list = RlpDecode(core::ByteView(signed_tx.raw).subspan(1));
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_TRUE(list->is_list);
  // Nine signed fields, then y parity, r and s. This is an ASSERT because the checks below index
  // up to f[11].
  ASSERT_EQ(list->items.size(), 12u);
  const auto& f = list->items;
  EXPECT_EQ(core::HexEncode(f[0].bytes), "f24a");  // 62026
  EXPECT_EQ(core::HexEncode(f[1].bytes), "07");
  // RLP has no zero byte for the integer 0, it writes an empty string.
  EXPECT_TRUE(f[2].bytes.empty());                  // tip 0
  EXPECT_EQ(core::HexEncode(f[3].bytes), "47868c08");  // 1,200,000,008
  EXPECT_EQ(core::HexEncode(f[4].bytes), "07a120");    // 500,000
  EXPECT_EQ(core::HexEncode(f[5].bytes), "0000000000000000000000000000000000000a03");
  EXPECT_TRUE(f[6].bytes.empty());
  EXPECT_EQ(core::HexEncode(f[7].bytes), "12345678");
  EXPECT_TRUE(f[8].is_list);
  EXPECT_TRUE(f[8].items.empty());

  // r || s (left-padded to 32 bytes each) || y parity recovers the signer.
  core::Bytes sig(65, 0);
  // RLP drops leading zeros of r and s, so shorter values are moved right: 31 bytes of r start at
  // offset 1.
  std::copy(f[10].bytes.begin(), f[10].bytes.end(), sig.begin() + (32 - f[10].bytes.size()));
  std::copy(f[11].bytes.begin(), f[11].bytes.end(), sig.begin() + (64 - f[11].bytes.size()));
  // A parity of 0 arrives as an empty item, with no byte to read.
  sig[64] = f[9].bytes.empty() ? 0 : f[9].bytes[0];
  auto pub = RecoverLowS(DynamicFeeSigningHash(tx), sig);
  ASSERT_TRUE(pub.has_value()) << pub.error().Text();
  EXPECT_EQ(AddressOf(*pub), AddressOf(TestKey()));
}

TEST(DynamicFeeTxTest, EveryFieldChangesTheSigningHash) {
  const Hash32 base = DynamicFeeSigningHash(ClaimLike());
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*change)(DynamicFeeTx&);
  } cases[] = {
      {"chain id", [](DynamicFeeTx& t) { t.chain_id = 1; }},
      {"nonce", [](DynamicFeeTx& t) { t.nonce = 8; }},
      {"tip", [](DynamicFeeTx& t) { t.max_priority_fee_per_gas = 1; }},
      {"fee cap", [](DynamicFeeTx& t) { t.max_fee_per_gas = 1; }},
      {"gas", [](DynamicFeeTx& t) { t.gas_limit = 1; }},
      {"creation", [](DynamicFeeTx& t) { t.to.reset(); }},
      {"value", [](DynamicFeeTx& t) { t.value = 1; }},
      {"data", [](DynamicFeeTx& t) { t.data.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that the hash differs from the base by one field alone. A
    // case must set a value other than ClaimLike's, or the hashes would be equal.
    DynamicFeeTx tx = ClaimLike();
    c.change(tx);
    EXPECT_NE(DynamicFeeSigningHash(tx), base);
  }
}

}  // namespace
}  // namespace zelk::eth
