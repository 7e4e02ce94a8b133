/*
 * Checks the transaction encoders by decoding their output again. A fixed key and a two-message
 * sample pass through EncodeUnsignedTx, then EncodeSignDoc, SignDirect and EncodeTxRaw, in the
 * order a real submission needs, because each step consumes the bytes of the one before. One test
 * reads the body and auth parts back field by field; the other proves the signature by recovering
 * its signer.
 */
#include "cmd/zelk-miner/txclient/tx_envelope.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/proto/message.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"

namespace zelk::miner {
namespace {

namespace txpb = cosmos::tx::v1beta1;

// The literal has to parse as a private key, since the result is dereferenced without a check.
eth::PrivateKey Key() {
  return *eth::PrivateKey::FromHex(
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
}

// Leaves memo unset, so the struct's default is what the body test later finds. The message values
// are opaque to the encoder, which copies them without parsing.
UnsignedTx Sample() {
  UnsignedTx tx;
  tx.messages = {{"/zelk.storage.MsgSubmitProof", {0x0a, 0x02, 0x01, 0x02}},
                 {"/zelk.storage.MsgRegisterMiner", {0x12, 0x00}}};
  tx.public_key = Key().ToPublicKey().Compressed();
  tx.sequence = 9;
  // Gas limit times a price per gas unit: 1697200 * 47619047620 = 80819047620664000, the decimal
  // string expected after decoding.
  tx.fee = FeeCoin{"wei", core::BigInt(1697200) * core::BigInt(47619047620ull)};
  tx.gas_limit = 1697200;
  return tx;
}

TEST(TxEnvelopeTest, PartsDecodeToWhatWasBuilt) {
  const UnsignedTx tx = Sample();
  auto parts = EncodeUnsignedTx(tx);
  ASSERT_TRUE(parts.has_value()) << parts.error().Text();
  txpb::TxBody body;
  ASSERT_TRUE(proto::UnmarshalFresh(body, parts->body_bytes).has_value());
  ASSERT_EQ(body.Messages.size(), 2u);
  EXPECT_EQ(body.Messages[0].TypeUrl, "/zelk.storage.MsgSubmitProof");
  EXPECT_EQ(body.Messages[1].Value, (core::Bytes{0x12, 0x00}));
  EXPECT_EQ(body.Memo, "zelk-miner");
  EXPECT_EQ(body.TimeoutHeight, 0u);

  txpb::AuthInfo auth;
  ASSERT_TRUE(proto::UnmarshalFresh(auth, parts->auth_info_bytes).has_value());
  ASSERT_EQ(auth.SignerInfos.size(), 1u);
  const auto& signer = auth.SignerInfos[0];
  // The nested messages are optional, so presence is asserted before they are dereferenced.
  ASSERT_TRUE(signer.PublicKey);
  EXPECT_EQ(signer.PublicKey->TypeUrl, "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey");
  cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
  ASSERT_TRUE(proto::UnmarshalFresh(key, signer.PublicKey->Value).has_value());
  EXPECT_EQ(key.Key, core::Bytes(tx.public_key.begin(), tx.public_key.end()));
  ASSERT_TRUE(signer.ModeInfo && signer.ModeInfo->Single);
  EXPECT_EQ(signer.ModeInfo->Single->Mode, cosmos::tx::signing::v1beta1::SignMode::SIGN_MODE_DIRECT);
  EXPECT_EQ(signer.Sequence, 9u);
  ASSERT_TRUE(auth.Fee);
  ASSERT_EQ(auth.Fee->Amount.size(), 1u);
  EXPECT_EQ(auth.Fee->Amount[0].Denom, "wei");
  EXPECT_EQ(core::ToDecimal(*auth.Fee->Amount[0].Amount), "80819047620664000");
  EXPECT_EQ(auth.Fee->GasLimit, 1697200u);

  UnsignedTx free_tx = tx;
  free_tx.fee.reset();
  auto free_parts = EncodeUnsignedTx(free_tx);
  ASSERT_TRUE(free_parts.has_value());
  // Decodes into the same auth object that still holds the one-coin fee; the empty Amount below
  // therefore also depends on the decode replacing earlier contents. Fee itself stays present
  // without a coin, because the encoder emplaces it in both cases.
  ASSERT_TRUE(proto::UnmarshalFresh(auth, free_parts->auth_info_bytes).has_value());
  EXPECT_TRUE(auth.Fee->Amount.empty());
}

// The signature over the sign document recovers to the key's address, and the local hash is
// the upper-case SHA-256 of the signed TxRaw.
TEST(TxEnvelopeTest, SignatureRecoversToTheKeysAddress) {
  auto parts = EncodeUnsignedTx(Sample());
  ASSERT_TRUE(parts.has_value());
  auto doc = EncodeSignDoc(*parts, "zelk-testnet-v2", 42);
  ASSERT_TRUE(doc.has_value());
  txpb::SignDoc back;
  ASSERT_TRUE(proto::UnmarshalFresh(back, *doc).has_value());
  EXPECT_EQ(back.ChainId, "zelk-testnet-v2");
  EXPECT_EQ(back.AccountNumber, 42u);
  EXPECT_EQ(back.BodyBytes, parts->body_bytes);

  const eth::Signature sig = SignDirect(Key(), *doc);
  // Recovery needs the same digest that SignDirect signed, Keccak-256 over the encoded document;
  // any other digest would lead to a different address or an error.
  auto pub = eth::RecoverLowS(eth::Keccak256(*doc), sig);
  ASSERT_TRUE(pub.has_value()) << pub.error().Text();
  EXPECT_EQ(eth::AddressOf(*pub), eth::AddressOf(Key()));

  auto raw = EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});
  ASSERT_TRUE(raw.has_value());
  txpb::TxRaw decoded;
  ASSERT_TRUE(proto::UnmarshalFresh(decoded, *raw).has_value());
  ASSERT_EQ(decoded.Signatures.size(), 1u);
  EXPECT_EQ(decoded.Signatures[0].size(), 65u);
  const std::string hash = TxHashHex(*raw);
  ASSERT_EQ(hash.size(), 64u);
  std::string lower = core::HexEncode(core::Sha256(*raw));
  for (size_t i = 0; i < hash.size(); ++i) {
    // Digits pass through toupper unchanged, so only the letters a to f differ between the two
    // strings. The cast to unsigned char keeps the argument in the range toupper accepts.
    EXPECT_EQ(hash[i], static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i]))));
  }
}

}  // namespace
}  // namespace zelk::miner
