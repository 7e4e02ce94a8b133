// Our transaction envelopes against testing/vectors/cosmos_tx.json, whose outputs cosmjs-types
// and ethers 6 computed from the same inputs (testing/oracles/cosmos).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "testing/vectors/vector_file.h"

namespace zelk::miner {
namespace {

using nlohmann::json;

// Throws when the key is absent or its value is not a JSON string, so numbers in the vector file
// have to be written as strings.
std::string Str(const json& j, const char* key) { return j.at(key).get<std::string>(); }
// Drops the two-character "0x" prefix before decoding; "0x" alone gives empty bytes, while a
// string shorter than two characters makes substr throw.
core::Bytes Hex(const std::string& h) { return *core::HexDecode(h.substr(2)); }
std::string Hex0x(core::ByteView b) { return "0x" + core::HexEncode(b); }
uint64_t U64(const json& j, const char* key) {
  return static_cast<uint64_t>(*core::ParseIntegerLiteral(Str(j, key)));
}

// Follows each vector through every encoding stage and compares the bytes after each one, so the
// first failing expectation shows which stage diverged. The trace carries the vector's name into
// failure messages.
TEST(TxEnvelopeVectorsTest, BytesEqualCosmjsAndTheSignatureRecovers) {
  const json& list = vectors::VectorSection("testing/vectors/cosmos_tx.json", "transactions");
  ASSERT_FALSE(list.empty());
  for (const json& e : list) {
    SCOPED_TRACE(Str(e, "name"));
    auto key = eth::PrivateKey::FromHex(Str(e, "private_key"));
    ASSERT_TRUE(key.has_value());
    UnsignedTx tx;
    for (const json& m : e.at("messages")) tx.messages.push_back({Str(m, "type_url"), Hex(Str(m, "value"))});
    tx.memo = Str(e, "memo");
    tx.public_key = key->ToPublicKey().Compressed();
    tx.sequence = U64(e, "sequence");
    // A null fee leaves tx.fee empty, which is the fee-free form; the key itself must still exist,
    // or at() throws.
    if (!e.at("fee").is_null()) {
      tx.fee = FeeCoin{Str(e.at("fee"), "denom"), *core::ParseIntegerLiteral(Str(e.at("fee"), "amount"))};
    }
    tx.gas_limit = U64(e, "gas_limit");
    EXPECT_EQ(Hex0x(tx.public_key), Str(e, "public_key"));

    auto parts = EncodeUnsignedTx(tx);
    ASSERT_TRUE(parts.has_value()) << parts.error().Text();
    EXPECT_EQ(Hex0x(parts->body_bytes), Str(e, "body_bytes"));
    EXPECT_EQ(Hex0x(parts->auth_info_bytes), Str(e, "auth_info_bytes"));
    auto doc = EncodeSignDoc(*parts, Str(e, "chain_id"), U64(e, "account_number"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(Hex0x(*doc), Str(e, "sign_doc"));
    const eth::Signature sig = SignDirect(*key, *doc);
    // An exact comparison works only because signing is deterministic: the same key and digest
    // have to give the same 65 bytes.
    EXPECT_EQ(Hex0x(sig), Str(e, "signature"));
    // One empty signature, not an empty list: the repeated field still gets an entry of length
    // zero, so these bytes differ from a TxRaw without signatures.
    auto unsigned_raw = EncodeTxRaw(*parts, {core::Bytes{}});
    ASSERT_TRUE(unsigned_raw.has_value());
    EXPECT_EQ(Hex0x(*unsigned_raw), Str(e, "tx_bytes"));
    auto raw = EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(Hex0x(*raw), Str(e, "tx_raw"));
    EXPECT_EQ(TxHashHex(*raw), Str(e, "tx_hash"));
    auto pub = eth::RecoverLowS(eth::Keccak256(*doc), sig);
    ASSERT_TRUE(pub.has_value());
    // The signer recovered from the signature and the address derived from the key are checked
    // separately, each against its own field of the vector.
    EXPECT_EQ(eth::LowerHex(eth::AddressOf(*pub)), Str(e, "signer"));
    EXPECT_EQ(eth::LowerHex(eth::AddressOf(*key)), Str(e, "address"));
  }
}

}  // namespace
}  // namespace zelk::miner
