// Peer ids: the secp256k1 ids of testing/vectors/multiformats.json ("peer_ids", computed by
// @libp2p/crypto and @libp2p/peer-id), the key vectors of libp2p's peer id document, and the
// parse and extraction errors.
#include "platform/libp2p/peer/peer_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "platform/encoding/cid.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/peer/tests/peer_id_vectors.h"

namespace zelk::libp2p {
namespace {

using nlohmann::json;

// Malformed hex fails the test but still returns, with empty bytes. EXPECT is used because gtest's
// ASSERT macros need a function that returns void.
core::Bytes Hex(const std::string& text) {
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : core::Bytes();
}

TEST(PeerIdTest, MatchesTheLibp2pOracle) {
  const json& cases = peer_vectors::PeerIdVectors();
  // An empty section would let the loop below pass without checking a thing.
  ASSERT_GE(cases.size(), 5u) << "testing/vectors/multiformats.json has no peer_ids";
  for (const json& c : cases) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    // Both encodings of one key must give the same record, and so the same id: each pass compares
    // with the same expected values.
    for (const std::string form : {"compressed", "uncompressed"}) {
      auto key = PublicKey::FromData(KeyType::kSecp256k1, Hex(c[form]));
      ASSERT_TRUE(key.has_value()) << key.error().Text();
      EXPECT_EQ(core::HexEncode(key->Record()), c["record"]);
      const PeerId id = PeerId::FromPublicKey(*key);
      EXPECT_EQ(core::HexEncode(id.bytes()), c["multihash"]);
      EXPECT_EQ(id.ToString(), text);
      EXPECT_EQ(id.ToCidString(), c["cid"]);
    }
    // Parse has two routes, base58 and CID, and both must end at the same multihash. The key
    // extracted from it is the compressed encoding.
    for (const std::string& written : {text, std::string(c["cid"])}) {
      auto parsed = PeerId::Parse(written);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
      EXPECT_EQ(core::HexEncode(parsed->bytes()), c["multihash"]);
      auto key = parsed->ExtractPublicKey();
      ASSERT_TRUE(key.has_value()) << key.error().Text();
      EXPECT_EQ(core::HexEncode(key->data()), c["compressed"]);
      EXPECT_TRUE(parsed->MatchesPublicKey(*key));
    }
  }
}

TEST(PeerIdTest, KeyVectorsOfThePeerIdDocument) {
  struct Case {
    const char* name;
    std::string private_record;
    std::string id_prefix;
  };
  const Case table[] = {
      {"ed25519",
       "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a1"
       "44b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e",
       "12D3KooW"},
      {"secp256k1", "0802122053dadf1d5a164d6b4acdb15e24aa4c5b1d3461bdbd42abedb0a4404d56ced8fb",
       "16Uiu2"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto key = PrivateKey::FromRecord(Hex(c.private_record));
    ASSERT_TRUE(key.has_value());
    const PeerId id = PeerId::FromPublicKey(key->Public());
    EXPECT_EQ(id.multihash().code(), encoding::kMultihashIdentity);
    // An identity digest is the record itself, not a hash of it, so the sizes agree and the key
    // can be read back out of the id.
    EXPECT_EQ(id.multihash().digest().size(), key->Public().Record().size());
    // The identity code is a leading zero byte, which base58 writes as "1"; that is why both
    // prefixes begin with it and Parse takes the base58 route below.
    EXPECT_TRUE(id.ToString().starts_with(c.id_prefix)) << id.ToString();
    auto again = PeerId::Parse(id.ToString());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, id);
  }
  // The Ed25519 vector's id as libp2p prints it.
  auto ed = PrivateKey::FromRecord(Hex(table[0].private_record));
  ASSERT_TRUE(ed.has_value());
  EXPECT_EQ(PeerId::FromPublicKey(ed->Public()).ToString(),
            "12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq");
}

TEST(PeerIdTest, ParseAndExtractionErrors) {
  struct ParseCase {
    const char* name;
    std::string text;
    std::string error;
  };
  // The raw codec is 0x55, hence 85 in the message. "16Uiu2HAm0" begins with "1", so it goes to
  // base58, whose alphabet has no zero digit. The empty text has neither prefix, yet must report
  // an empty id and not a CID error.
  const ParseCase parse_table[] = {
      {"raw cid", encoding::Cid::RawOf(core::Bytes{1, 2, 3}).ToString(),
       "can't convert CID of codec 85 to a peer ID"},
      {"bad digit", "16Uiu2HAm0", "invalid base58 digit ('0')"},
      {"empty", "", "empty peer ID"},
  };
  for (const ParseCase& c : parse_table) {
    SCOPED_TRACE(c.name);
    auto got = PeerId::Parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }

  struct Case {
    const char* name;
    encoding::Multihash id;
    std::string text;
  };
  // The last two records differ only in the length before the key bytes. With 1 the field is
  // complete, but one byte is too short for a key; with 5 only one byte follows, so the record
  // itself can't be read.
  const Case table[] = {
      {"hashed id", encoding::Multihash::Sha2_256(core::Bytes{1, 2, 3}),
       "peer id is not an identity multihash"},
      {"short key", encoding::Multihash::Identity(core::Bytes{0x08, 0x02, 0x12, 0x01, 0x02}),
       "invalid public key length"},
      {"record of a truncated field",
       encoding::Multihash::Identity(core::Bytes{0x08, 0x02, 0x12, 0x05, 0x02}),
       "unexpected EOF"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // All three are well-formed multihashes, so FromBytes must accept them; the error comes only
    // when the key is extracted.
    auto id = PeerId::FromBytes(c.id.bytes());
    ASSERT_TRUE(id.has_value());
    auto key = id->ExtractPublicKey();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.text);
  }
}

TEST(PeerIdTest, LongRecordsAreHashed) {
  // No key type of ours has a record above 42 bytes; a hashed id is read and printed as well.
  const encoding::Multihash hashed = encoding::Multihash::Sha2_256(core::Bytes(300, 7));
  // Reading an id needs a well-formed multihash, not a key behind it: this digest is of 300 equal
  // bytes, no key record.
  auto id = PeerId::FromBytes(hashed.bytes());
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->ToString().starts_with("Qm"));
  auto again = PeerId::Parse(id->ToString());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *id);
}

}  // namespace
}  // namespace zelk::libp2p
