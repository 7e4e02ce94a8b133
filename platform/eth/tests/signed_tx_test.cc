/*
 * Checks that DecodeSignedTx reads raw signed Ethereum transactions back into their fields, hash
 * and sender. Transactions are built and signed with one fixed key, and the raw bytes are decoded
 * and compared with what went in. For forms the signer does not produce, the raw list is taken
 * apart with RLP, a field is changed, and the list is encoded again. Those edited lists cover
 * legacy signatures without a chain id, a changed chain id, and malformed input with its exact
 * error text.
 */
#include "platform/eth/signed_tx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/eth/errors.h"
#include "platform/eth/legacy_tx.h"
#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"

namespace zelk::eth {
namespace {

PrivateKey Key() {
  return *PrivateKey::FromHex("4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1");
}

// The value is left unset and must decode as zero. With chain id 62026, v is 62026 * 2 + 35 =
// 124087 plus the parity, 0 or 1.
LegacyTx TokenTransfer() {
  LegacyTx tx;
  tx.chain_id = 62026;
  tx.nonce = 3;
  tx.gas_price = 1000000000;
  tx.gas_limit = 120000;
  tx.to = *ParseAddress("0x00000000000000000000000000000000000000a1");
  tx.data = {0xa9, 0x05, 0x9c, 0xbb, 0x01, 0x02};
  return tx;
}

// The legacy list's fields, for tests that change one and sign again.
std::vector<RlpItem> LegacyFields(const core::Bytes& raw) {
  // The order is nonce, gas price, gas limit, to, value, data, v, r, s; the tests below address
  // these by index 0 to 8. The input must be a valid legacy transaction, because the result is
  // dereferenced unchecked.
  return RlpDecode(raw)->items;
}

core::Bytes Relisted(std::vector<RlpItem> fields) { return RlpEncode(RlpItem::List(std::move(fields))); }

TEST(SignedTxTest, ALegacyEip155TransferDecodesWithItsSender) {
  const LegacyTx tx = TokenTransfer();
  const SignedTx signed_tx = SignLegacyTx(tx, Key());
  auto decoded = DecodeSignedTx(signed_tx.raw);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(decoded->type, TxType::kLegacy);
  ASSERT_TRUE(decoded->chain_id.has_value());
  EXPECT_EQ(*decoded->chain_id, core::BigInt(62026));
  EXPECT_EQ(decoded->nonce, 3u);
  // A legacy transaction has a single gas price, and the decoder reports it in both fee fields.
  EXPECT_EQ(decoded->max_fee_per_gas, core::BigInt(1000000000));
  EXPECT_EQ(decoded->max_priority_fee_per_gas, core::BigInt(1000000000));
  EXPECT_EQ(decoded->gas_limit, 120000u);
  EXPECT_EQ(decoded->to, tx.to);
  EXPECT_EQ(decoded->value, core::BigInt(0));
  EXPECT_EQ(decoded->data, tx.data);
  EXPECT_EQ(decoded->from, AddressOf(Key()));
  EXPECT_EQ(decoded->hash, signed_tx.hash);
}

TEST(SignedTxTest, ADynamicFeeTransactionDecodesWithItsSender) {
  DynamicFeeTx tx;
  tx.chain_id = 7;
  // 2^20 takes three bytes (10 00 00), so a nonce longer than one byte and ending in zero bytes is
  // covered.
  tx.nonce = 1u << 20;
  tx.max_priority_fee_per_gas = 2;
  tx.max_fee_per_gas = 300;
  tx.gas_limit = 21000;
  tx.value = core::BigInt("1000000000000000000");
  const SignedTx signed_tx = SignDynamicFeeTx(tx, Key());
  auto decoded = DecodeSignedTx(signed_tx.raw);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(decoded->type, TxType::kDynamicFee);
  EXPECT_EQ(*decoded->chain_id, core::BigInt(7));
  EXPECT_EQ(decoded->nonce, 1u << 20);
  EXPECT_EQ(decoded->max_priority_fee_per_gas, core::BigInt(2));
  EXPECT_EQ(decoded->max_fee_per_gas, core::BigInt(300));
  // The recipient was never set, and it must come back as absent, not as the zero address.
  EXPECT_FALSE(decoded->to.has_value());
  EXPECT_EQ(decoded->value, tx.value);
  EXPECT_EQ(decoded->from, AddressOf(Key()));
  EXPECT_EQ(decoded->hash, signed_tx.hash);
}

// Before EIP-155 the signature covers the six fields alone and v is 27 or 28.
TEST(SignedTxTest, ALegacyTransactionWithoutChainIdDecodes) {
  std::vector<RlpItem> fields = LegacyFields(SignLegacyTx(TokenTransfer(), Key()).raw);
  // Cuts off v, r and s, leaving the six fields that the older signing hash covers.
  fields.resize(6);
  const Signature sig = Sign(Key(), Keccak256(Relisted(fields)));
  // The order of the pushes matters: v, then r from bytes 0 to 31, then s from bytes 32 to 63.
  // sig[64] is 0 or 1, which makes v 27 or 28.
  fields.push_back(RlpItem::Uint(uint64_t{27} + sig[64]));
  fields.push_back(RlpItem::String(core::ByteView(sig).subspan(0, 32)));
  fields.push_back(RlpItem::String(core::ByteView(sig).subspan(32, 32)));
  // A leading zero byte of r or s would be a non-canonical integer: skip such a signature.
  if (sig[0] == 0 || sig[32] == 0) GTEST_SKIP();
  auto decoded = DecodeSignedTx(Relisted(fields));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  // Absent, not zero: the transaction names no chain at all.
  EXPECT_FALSE(decoded->chain_id.has_value());
  EXPECT_EQ(decoded->from, AddressOf(Key()));
}

// Another chain id in v changes the signing hash: the signature recovers to somebody else (or
// to nobody), never to the signer.
TEST(SignedTxTest, AChangedChainIdNeverRecoversTheSigner) {
  std::vector<RlpItem> fields = LegacyFields(SignLegacyTx(TokenTransfer(), Key()).raw);
  core::BigInt v = 0;
  // RLP integers are big-endian, so each byte shifts the earlier ones up by eight bits.
  for (uint8_t b : fields[6].bytes) v = (v << 8) | core::BigInt(b);
  // Twice the chain id is even, so the remainder is the parity alone: 124088 - 35 = 124053 gives
  // 1.
  const core::BigInt parity = (v - 35) % 2;
  // The old parity is kept, so the chain id is the only thing that changes: v becomes 124089 plus
  // the parity.
  fields[6] = RlpItem::Uint(core::BigInt(62027) * 2 + 35 + parity);
  auto decoded = DecodeSignedTx(Relisted(fields));
  if (decoded) {
    EXPECT_NE(decoded->from, AddressOf(Key()));
    EXPECT_EQ(*decoded->chain_id, core::BigInt(62027));
  } else {
    EXPECT_TRUE(decoded.error().Is(kInvalidTransaction));
  }
}

TEST(SignedTxTest, BadInputIsRefusedWithItsReason) {
  const core::Bytes good = SignLegacyTx(TokenTransfer(), Key()).raw;
  // Starts from a fresh copy of the good fields each time, so a case carries one fault. The
  // signature is not renewed; the decoder recovers the sender and has none to compare with, so a
  // refusal has to come from the changed field itself.
  auto with = [&](size_t i, RlpItem item) {
    std::vector<RlpItem> fields = LegacyFields(good);
    fields[i] = std::move(item);
    return Relisted(fields);
  };
  const std::vector<RlpItem> f = LegacyFields(good);
  core::Bytes high_s = [&] {
    // s' = n - s: the same signature with the other parity, refused by EIP-2.
    const core::BigInt n("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    // s of a good signature is in the lower half, so n - s falls in the upper half.
    core::BigInt s = 0;
    for (uint8_t b : f[8].bytes) s = (s << 8) | core::BigInt(b);
    return with(8, RlpItem::Uint(n - s));
  }();
  core::Bytes leading_zero_nonce = with(0, RlpItem::String(core::Bytes{0x00, 0x03}));
  // Nine bytes are one more than a 64-bit nonce can hold.
  core::Bytes long_nonce = with(0, RlpItem::String(core::Bytes(9, 0x01)));
  core::Bytes short_to = with(3, RlpItem::String(core::Bytes(19, 0xaa)));
  core::Bytes list_data = with(5, RlpItem::List({}));
  // 30 is neither 27 or 28 nor at least 35, where the values with a chain id begin.
  core::Bytes v_30 = with(6, RlpItem::Uint(uint64_t{30}));
  // The empty string is RLP's integer zero, so this is a well-formed field with a forbidden value.
  core::Bytes r_zero = with(7, RlpItem::String({}));
  core::Bytes eight = [&] {
    std::vector<RlpItem> fields = f;
    fields.pop_back();
    return Relisted(fields);
  }();
  core::Bytes trailing = good;
  trailing.push_back(0x00);
  // The list header still announces the full length, so the payload runs past the end of the
  // input.
  core::Bytes truncated(good.begin(), good.end() - 1);
  core::Bytes typed_parity = [] {
    DynamicFeeTx tx;
    tx.chain_id = 1;
    tx.gas_limit = 21000;
    core::Bytes raw = SignDynamicFeeTx(tx, Key()).raw;
    // The leading type byte 02 is not part of the RLP list. It is skipped here and put back in
    // front of the new body below.
    auto list = RlpDecode(core::ByteView(raw).subspan(1));
    // Item 9 of the 12 is the y parity, followed by r and s; only 0 and 1 are valid.
    list->items[9] = RlpItem::Uint(uint64_t{2});
    core::Bytes out{0x02};
    const core::Bytes body = RlpEncode(*list);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }();
  struct Case {
    std::string name;
    core::Bytes raw;
    std::string error;
  };
  // Errors from the RLP layer keep their own text behind "invalid transaction: ", and field errors
  // name the field first. Changing a message in either layer therefore breaks cases here.
  const std::vector<Case> cases = {
      {"empty", {}, "transaction is empty"},
      {"access list type", {0x01, 0xc0}, "transaction type not supported"},
      {"blob type", {0x03, 0xc0}, "transaction type not supported"},
      {"a string, not a list", {0x83, 'd', 'o', 'g'}, "invalid transaction: want a list of 9 fields"},
      {"truncated", truncated, "invalid transaction: rlp: value size exceeds available input length"},
      {"trailing byte", trailing, "invalid transaction: rlp: input contains more than one value"},
      {"eight fields", eight, "invalid transaction: want a list of 9 fields"},
      {"typed, empty list", {0x02, 0xc0}, "invalid transaction: want a list of 12 fields"},
      {"nonce with a leading zero", leading_zero_nonce,
       "invalid transaction: nonce: non-canonical integer (leading zero bytes)"},
      {"nonce of 9 bytes", long_nonce, "invalid transaction: nonce: integer exceeds 64 bits"},
      {"recipient of 19 bytes", short_to, "invalid transaction: to: want 20 bytes"},
      {"data as a list", list_data, "invalid transaction: data: want a string"},
      {"v of neither form", v_30, "invalid transaction v, r, s values"},
      {"r zero", r_zero, "invalid transaction v, r, s values"},
      {"high s", high_s, "invalid transaction v, r, s values"},
      {"typed, y parity 2", typed_parity, "invalid transaction v, r, s values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeSignedTx(c.raw);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Text(), c.error);
    // One kind covers the whole table, including the empty input and the unsupported types, whose
    // texts do not begin with "invalid transaction".
    EXPECT_TRUE(decoded.error().Is(kInvalidTransaction));
  }
}

}  // namespace
}  // namespace zelk::eth
