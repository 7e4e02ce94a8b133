// Checks every vector of testing/vectors/eth.json, whose outputs ethers 6 and @noble/curves
// computed (testing/oracles/eth; the format is in testing/vectors/README.md).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "platform/core/bigint.h"
#include "platform/core/sha256.h"
#include "platform/eth/address.h"
#include "platform/eth/dynamic_fee_tx.h"
#include "platform/eth/eip191.h"
#include "platform/eth/eip712.h"
#include "platform/eth/legacy_tx.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"
#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"
#include "platform/eth/signed_tx.h"
#include "platform/eth/tests/test_util.h"
#include "testing/vectors/vector_file.h"

namespace zelk::eth {
namespace {

using nlohmann::json;
using testing::Hex;
using testing::Hex0x;
using testing::Hex32;

// The single place that names the vector file. Each test walks one or two of its sections, and an
// entry's "name" goes into the trace so that a failure points at the vector.
const json& Section(const char* name) {
  return vectors::VectorSection("testing/vectors/eth.json", name);
}

// at and get throw on a missing key or a value that is not a string, so a malformed vector fails
// the test instead of being passed over.
std::string Str(const json& j, const char* key) { return j.at(key).get<std::string>(); }

TEST(EthVectorsTest, Hashes) {
  for (const json& e : Section("keccak256")) {
    SCOPED_TRACE(Str(e, "name"));
    // Inputs are hexadecimal bytes, not text, so a vector can hold arbitrary binary data or
    // nothing at all.
    EXPECT_EQ(Hex0x(Keccak256(Hex(Str(e, "input")))), Str(e, "output"));
  }
  for (const json& e : Section("sha256")) {
    SCOPED_TRACE(Str(e, "name"));
    EXPECT_EQ(Hex0x(core::Sha256(Hex(Str(e, "input")))), Str(e, "output"));
  }
}

TEST(EthVectorsTest, KeysAndAddresses) {
  for (const json& e : Section("keys")) {
    SCOPED_TRACE(Str(e, "name"));
    auto key = PrivateKey::FromHex(Str(e, "private_key"));
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    const PublicKey pub = key->ToPublicKey();
    EXPECT_EQ(Hex0x(pub.Uncompressed()), Str(e, "public_key"));
    EXPECT_EQ(Hex0x(pub.Compressed()), Str(e, "compressed_public_key"));
    EXPECT_EQ(ChecksumHex(AddressOf(*key)), Str(e, "address"));
  }
}

TEST(EthVectorsTest, PublicKeyParsing) {
  for (const json& e : Section("public_keys")) {
    SCOPED_TRACE(Str(e, "name"));
    auto pub = PublicKey::Parse(Hex(Str(e, "input")));
    // The "error" key decides what an entry expects. A refused input has no key to encode, so the
    // loop moves on before the output checks.
    if (e.contains("error")) {
      ASSERT_FALSE(pub.has_value());
      EXPECT_EQ(pub.error().Text(), Str(e, "error"));
      continue;
    }
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    EXPECT_EQ(Hex0x(pub->Uncompressed()), Str(e, "uncompressed"));
    EXPECT_EQ(Hex0x(pub->Compressed()), Str(e, "compressed"));
    EXPECT_EQ(ChecksumHex(AddressOf(*pub)), Str(e, "address"));
  }
}

TEST(EthVectorsTest, Eip55) {
  for (const json& e : Section("eip55")) {
    SCOPED_TRACE(Str(e, "name"));
    auto a = ParseAddress(Str(e, "address"));
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    EXPECT_EQ(ChecksumHex(*a), Str(e, "checksummed"));
    // The letter case carries only the checksum, so both spellings must parse to the same bytes.
    EXPECT_EQ(ParseAddress(Str(e, "checksummed")).value(), *a);
  }
}

TEST(EthVectorsTest, Signatures) {
  for (const json& e : Section("signatures")) {
    SCOPED_TRACE(Str(e, "name"));
    auto key = PrivateKey::FromHex(Str(e, "private_key"));
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    const Hash32 digest = Hex32(Str(e, "digest"));
    const Signature sig = Sign(*key, digest);
    EXPECT_EQ(Hex0x(sig), Str(e, "signature"));
    // Recovery starts from the signature just made, not from the one in the vector, so this also
    // ties Sign and RecoverLowS together.
    auto pub = RecoverLowS(digest, sig);
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    EXPECT_EQ(ChecksumHex(AddressOf(*pub)), Str(e, "address"));
  }
}

TEST(EthVectorsTest, Recoveries) {
  for (const json& e : Section("recoveries")) {
    SCOPED_TRACE(Str(e, "name"));
    // Two flags in each entry choose the call: accept_27_28 picks the form of the recovery id, and
    // require_low_s picks the function.
    const RecoveryIdForm form = e.at("accept_27_28").get<bool>() ? RecoveryIdForm::kZeroOneOr27_28
                                                                 : RecoveryIdForm::kZeroOne;
    const Hash32 digest = Hex32(Str(e, "digest"));
    // Kept as a byte string of free length rather than a Signature, so that entries of the wrong
    // length can reach the recovery functions.
    const core::Bytes sig = Hex(Str(e, "signature"));
    auto pub = e.at("require_low_s").get<bool>() ? RecoverLowS(digest, sig, form)
                                                 : RecoverAnyS(digest, sig, form);
    if (e.contains("error")) {
      ASSERT_FALSE(pub.has_value());
      EXPECT_EQ(pub.error().Text(), Str(e, "error"));
    } else {
      ASSERT_TRUE(pub.has_value()) << pub.error().Text();
      EXPECT_EQ(ChecksumHex(AddressOf(*pub)), Str(e, "address"));
    }
  }
}

TEST(EthVectorsTest, PersonalMessages) {
  for (const json& e : Section("eip191")) {
    SCOPED_TRACE(Str(e, "name"));
    // The message is given as hexadecimal, and the digest covers the decoded bytes, not the
    // digits.
    EXPECT_EQ(Hex0x(PersonalMessageDigest(Hex(Str(e, "message")))), Str(e, "digest"));
  }
}

// A decimal text or a JSON number.
core::BigInt Integer(const json& j) {
  // Numbers beyond 64 bits have to be given as text, because the JSON library reads such a number
  // as floating point.
  if (j.is_number_unsigned()) return core::BigInt(j.get<uint64_t>());
  auto v = core::ParseIntegerLiteral(j.get<std::string>());
  EXPECT_TRUE(v.has_value()) << j.dump();
  // The failure is already recorded above; zero merely lets the test run on to its other checks.
  return v.value_or(0);
}

// Sets only the members that the vector has. Under EIP-712 the domain type lists just the fields
// in use, so a name and chainId alone give "EIP712Domain(string name,uint256 chainId)", and a
// member filled with a default would change both the type string and the separator.
Domain DomainOf(const json& j) {
  Domain d;
  if (j.contains("name")) d.name = Str(j, "name");
  if (j.contains("version")) d.version = Str(j, "version");
  // Chain ids in the vector domains have to fit in 64 bits.
  if (j.contains("chainId")) d.chain_id = static_cast<uint64_t>(Integer(j.at("chainId")));
  if (j.contains("verifyingContract")) {
    d.verifying_contract = ParseAddress(Str(j, "verifyingContract")).value();
  }
  if (j.contains("salt")) d.salt = Hex32(Str(j, "salt"));
  return d;
}

// The struct hash of `value` of type `type`, built from our word helpers; the type hashes are
// ours too, over the encoded type strings of the vector.
Hash32 HashStruct(const json& types, const json& encoded_types, const std::string& type,
                  const json& value) {
  // Static, so the pattern is compiled once and not on each recursive call. regex_match needs the
  // whole name to match, so "uint256[]" is not taken for a plain integer and ends in the failure
  // branch.
  static const std::regex kUint("uint(8|16|32|64|128|256)");
  std::vector<Word> words;
  // The declared order of the fields sets the order of the words. Walking the message instead
  // would give the JSON object's sorted keys, and with them a different hash.
  for (const json& field : types.at(type)) {
    const std::string ft = Str(field, "type");
    const json& v = value.at(Str(field, "name"));
    if (ft == "string") {
      // EIP-712 replaces the dynamic types string and bytes by their Keccak-256 hash, while
      // bytes32 goes in unchanged, which is why they need different helpers.
      words.push_back(StringWord(v.get<std::string>()));
    } else if (ft == "bytes") {
      words.push_back(BytesWord(Hex(v.get<std::string>())));
    } else if (ft == "bytes32") {
      words.push_back(Bytes32Word(Hex32(v.get<std::string>())));
    } else if (ft == "address") {
      words.push_back(AddressWord(ParseAddress(v.get<std::string>()).value()));
    } else if (ft == "bool") {
      words.push_back(BoolWord(v.get<bool>()));
    } else if (std::regex_match(ft, kUint)) {
      // The smaller widths share this helper because each is padded to a full 32-byte word: 5
      // gives the same word as uint8 and as uint256. The declared width itself is not checked
      // here.
      auto w = Uint256Word(Integer(v));
      EXPECT_TRUE(w.has_value());
      words.push_back(w.value_or(Word{}));
    } else if (types.contains(ft)) {
      // A nested struct contributes its own struct hash as one word. The recursion follows the
      // message, so it goes as deep as the data does.
      words.push_back(HashStruct(types, encoded_types, ft, v));
    } else {
      // No word is added, so the hash would be wrong in any case; this failure names the cause.
      ADD_FAILURE() << "member type " << ft << " is not covered by this test";
    }
  }
  // The type string is looked up by name, so encoded_types needs an entry for the primary type and
  // for each nested struct reached above.
  return StructHash(TypeHash(Str(encoded_types, type.c_str())), words);
}

TEST(EthVectorsTest, Eip712Domains) {
  for (const json& e : Section("eip712_domains")) {
    SCOPED_TRACE(Str(e, "name"));
    const Domain d = DomainOf(e.at("domain"));
    // The type string is checked as well as the separator, so a wrong field list shows up as
    // readable text and not only as a different hash.
    EXPECT_EQ(DomainTypeString(d), Str(e, "domain_type"));
    EXPECT_EQ(Hex0x(DomainSeparator(d)), Str(e, "domain_separator"));
  }
}

// Follows a typed message through its stages: type hashes, domain separator, struct hash, digest
// and, where a key is given, the signature. Each stage is compared on its own, so the first
// mismatch shows where the computation went wrong.
TEST(EthVectorsTest, Eip712TypedData) {
  for (const json& e : Section("eip712")) {
    SCOPED_TRACE(Str(e, "name"));
    const json& td = e.at("typed_data");
    const json& encoded_types = e.at("encoded_types");
    // Covers each type listed in the vector, so a wrong nested type is reported under its own name
    // before it spoils the struct hash.
    for (const auto& [type, hash] : e.at("type_hashes").items()) {
      EXPECT_EQ(Hex0x(TypeHash(Str(encoded_types, type.c_str()))), hash.get<std::string>()) << type;
    }
    const Domain d = DomainOf(td.at("domain"));
    EXPECT_EQ(DomainTypeString(d), Str(e, "domain_type"));
    const Hash32 separator = DomainSeparator(d);
    EXPECT_EQ(Hex0x(separator), Str(e, "domain_separator"));
    const Hash32 struct_hash =
        HashStruct(td.at("types"), encoded_types, Str(td, "primaryType"), td.at("message"));
    EXPECT_EQ(Hex0x(struct_hash), Str(e, "struct_hash"));
    // Built from the two hashes computed here, not from the vector's, so an earlier mismatch
    // carries on into the digest and the signature.
    const Hash32 digest = TypedDataDigest(separator, struct_hash);
    EXPECT_EQ(Hex0x(digest), Str(e, "digest"));
    // Some entries may end at the digest; the signature and address are checked only when a key is
    // present.
    if (e.contains("private_key")) {
      auto key = PrivateKey::FromHex(Str(e, "private_key"));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(Hex0x(Sign(*key, digest)), Str(e, "signature"));
      EXPECT_EQ(ChecksumHex(AddressOf(*key)), Str(e, "address"));
    }
  }
}

// Turns a JSON value into an item: a string becomes its decoded bytes and an array becomes a list,
// at any depth. For example, ["0x636174", "0x646f67"] becomes the list of "cat" and "dog", encoded
// as c88363617483646f67. Values must be strings or arrays.
RlpItem RlpOf(const json& v) {
  if (v.is_string()) return RlpItem::String(Hex(v.get<std::string>()));
  std::vector<RlpItem> items;
  for (const json& x : v) items.push_back(RlpOf(x));
  return RlpItem::List(std::move(items));
}

TEST(EthVectorsTest, Rlp) {
  for (const json& e : Section("rlp")) {
    SCOPED_TRACE(Str(e, "name"));
    const RlpItem item = RlpOf(e.at("value"));
    EXPECT_EQ(Hex0x(RlpEncode(item)), Str(e, "encoded"));
    auto back = RlpDecode(Hex(Str(e, "encoded")));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    // Compares the items themselves, so the nesting must survive the round trip as well as the
    // bytes.
    EXPECT_EQ(*back, item);
  }
}

// Takes integers written as text only, unlike Integer, and the text must parse, since the result
// is dereferenced unchecked.
core::BigInt Dec(const json& e, const char* key) { return *core::ParseIntegerLiteral(Str(e, key)); }

TEST(EthVectorsTest, Eip1559) {
  for (const json& e : Section("eip1559")) {
    SCOPED_TRACE(Str(e, "name"));
    const json& t = e.at("tx");
    DynamicFeeTx tx;
    tx.chain_id = Dec(t, "chain_id");
    tx.nonce = static_cast<uint64_t>(Dec(t, "nonce"));
    tx.max_priority_fee_per_gas = Dec(t, "max_priority_fee_per_gas");
    tx.max_fee_per_gas = Dec(t, "max_fee_per_gas");
    tx.gas_limit = static_cast<uint64_t>(Dec(t, "gas_limit"));
    // An address is required in this section; a null is handled only in the legacy one.
    tx.to = *ParseAddress(Str(t, "to"));
    tx.value = Dec(t, "value");
    tx.data = Hex(Str(t, "data"));
    auto key = PrivateKey::FromHex(Str(e, "private_key"));
    ASSERT_TRUE(key.has_value());
    // Checked before signing: if this hash is wrong, the raw bytes and the transaction hash below
    // will differ as well.
    EXPECT_EQ(Hex0x(DynamicFeeSigningHash(tx)), Str(e, "signing_hash"));
    const SignedTx signed_tx = SignDynamicFeeTx(tx, *key);
    EXPECT_EQ(Hex0x(signed_tx.raw), Str(e, "raw"));
    EXPECT_EQ(Hex0x(signed_tx.hash), Str(e, "hash"));
    // The vectors give the sender in lower case, hence LowerHex and not ChecksumHex.
    EXPECT_EQ(LowerHex(AddressOf(*key)), Str(e, "from"));
  }
}

TEST(EthVectorsTest, LegacyTransactions) {
  for (const json& e : Section("legacy_tx")) {
    SCOPED_TRACE(Str(e, "name"));
    const json& t = e.at("tx");
    LegacyTx tx;
    tx.chain_id = Dec(t, "chain_id");
    tx.nonce = static_cast<uint64_t>(Dec(t, "nonce"));
    tx.gas_price = Dec(t, "gas_price");
    tx.gas_limit = static_cast<uint64_t>(Dec(t, "gas_limit"));
    // A null leaves the field unset, which must be encoded differently from the zero address.
    if (!t.at("to").is_null()) tx.to = *ParseAddress(Str(t, "to"));
    tx.value = Dec(t, "value");
    tx.data = Hex(Str(t, "data"));
    auto key = PrivateKey::FromHex(Str(e, "private_key"));
    ASSERT_TRUE(key.has_value());
    // The signing hash covers the chain id, while the hash compared below belongs to the finished
    // transaction with its signature.
    EXPECT_EQ(Hex0x(LegacySigningHash(tx)), Str(e, "signing_hash"));
    const SignedTx signed_tx = SignLegacyTx(tx, *key);
    EXPECT_EQ(Hex0x(signed_tx.raw), Str(e, "raw"));
    EXPECT_EQ(Hex0x(signed_tx.hash), Str(e, "hash"));
    EXPECT_EQ(LowerHex(AddressOf(*key)), Str(e, "from"));
  }
}

// What a node reads of raw transaction bytes: the same fields and sender as ethers, and a
// refusal wherever ethers refuses.
TEST(EthVectorsTest, RawTransactionsDecodeAsEthersDecodesThem) {
  for (const json& e : Section("raw_txs")) {
    SCOPED_TRACE(Str(e, "name"));
    auto decoded = DecodeSignedTx(Hex(Str(e, "raw")));
    // In this section "error" is a boolean, and a missing key counts as false. Only the refusal is
    // compared, not its reason, because ethers words its errors differently.
    if (e.value("error", false)) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    // The enumerator's numeric value is compared, so TxType has to keep the type numbers used in
    // the vectors.
    EXPECT_EQ(static_cast<int>(decoded->type), e.at("type").get<int>());
    // Null marks a legacy transaction signed without a chain id. It must decode as absent, which
    // is not the same as chain id 0.
    if (e.at("chain_id").is_null()) {
      EXPECT_FALSE(decoded->chain_id.has_value());
    } else {
      ASSERT_TRUE(decoded->chain_id.has_value());
      EXPECT_EQ(*decoded->chain_id, Dec(e, "chain_id"));
    }
    // The decoded value is widened instead of narrowing the expected one, so a vector beyond 64
    // bits shows up as a mismatch and is not cut down to fit.
    EXPECT_EQ(core::BigInt(decoded->nonce), Dec(e, "nonce"));
    EXPECT_EQ(decoded->max_priority_fee_per_gas, Dec(e, "max_priority_fee_per_gas"));
    EXPECT_EQ(decoded->max_fee_per_gas, Dec(e, "max_fee_per_gas"));
    EXPECT_EQ(core::BigInt(decoded->gas_limit), Dec(e, "gas_limit"));
    if (e.at("to").is_null()) {
      EXPECT_FALSE(decoded->to.has_value());
    } else {
      ASSERT_TRUE(decoded->to.has_value());
      EXPECT_EQ(LowerHex(*decoded->to), Str(e, "to"));
    }
    EXPECT_EQ(decoded->value, Dec(e, "value"));
    EXPECT_EQ(Hex0x(decoded->data), Str(e, "data"));
    // The sender is not stored in the raw bytes; it is recovered from the signature, so this also
    // checks the signing hash the decoder rebuilt.
    EXPECT_EQ(LowerHex(decoded->from), Str(e, "from"));
    EXPECT_EQ(Hex0x(decoded->hash), Str(e, "hash"));
  }
}

}  // namespace
}  // namespace zelk::eth
