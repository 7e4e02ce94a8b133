// Peer ids of secp256k1 keys, checked against testing/vectors/multiformats.json ("peer_ids",
// computed by @libp2p/crypto and @libp2p/peer-id).
#include "x/storage/types/peer/peer_id.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/core/hex.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/cid.h"
#include "x/storage/types/peer/peer_identity.h"
#include "x/storage/types/peer/tests/peer_id_vectors.h"

namespace zelk::storage {
namespace {

using nlohmann::json;
using peer_vectors::PeerIdVectors;

// Decodes hex from the vectors. A bad text is recorded as a failure but still gives empty bytes,
// so no absent value is read and the caller fails in its own checks.
core::Bytes Hex(const std::string& text) {
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : core::Bytes();
}

// Runs each vector forward, from key to record, multihash and text, and then backward from the
// written id to the key, so a mistake in one direction cannot be hidden by the same mistake in the
// other.
TEST(PeerIdTest, MatchesTheLibp2pOracle) {
  const json& cases = PeerIdVectors();
  // A missing or shortened list would let the loop pass while checking little or nothing.
  ASSERT_GE(cases.size(), 5u) << "testing/vectors/multiformats.json has no peer_ids";
  for (const json& c : cases) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    // Every secp256k1 id starts with the same bytes: 00 25 for an identity multihash of 37 bytes
    // (4 + 33), then the record header 08 02 12 21. That is why the base58 texts share their first
    // characters.
    EXPECT_TRUE(text.starts_with("16Uiu2"));
    auto compressed = eth::PublicKey::Parse(Hex(c["compressed"]));
    auto uncompressed = eth::PublicKey::Parse(Hex(c["uncompressed"]));
    // Both results are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(compressed.has_value() && uncompressed.has_value());

    EXPECT_EQ(core::HexEncode(Libp2pPublicKeyRecord(*compressed)), c["record"]);
    EXPECT_EQ(core::HexEncode(PeerIdOf(*compressed).bytes()), c["multihash"]);
    EXPECT_EQ(PeerIdText(*compressed), text);
    // The id must depend on the point alone, so a key read from 65 bytes gives the same text as
    // one read from 33.
    EXPECT_EQ(PeerIdText(*uncompressed), text);

    // The base58 text and the CID must lead to the same multihash. The key can be taken back out
    // of it because an identity multihash holds the record itself and not a digest.
    for (const std::string& written : {text, std::string(c["cid"])}) {
      auto parsed = ParsePeerId(written);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
      EXPECT_EQ(core::HexEncode(parsed->bytes()), c["multihash"]);
      auto key = PublicKeyOfPeerId(*parsed);
      ASSERT_TRUE(key.has_value()) << key.error().Text();
      EXPECT_EQ(*key, *compressed);
    }
  }
}

// One key written in many ways must give one id: either letter case, with or without 0x, with
// blanks around it, and in compressed, uncompressed or hybrid encoding.
TEST(PeerIdTest, PeerIdForPublicKeyTextForms) {
  const json& cases = PeerIdVectors();
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    const std::string id = c["text"];
    const std::string lower = c["compressed"];
    std::string upper = lower;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string full = c["uncompressed"];
    // The hybrid form: 06 or 07 by the parity of y, then x and y.
    std::string hybrid = full;
    // The text is 2 prefix digits, 64 of x and 64 of y, so the digits at 128 and 129 are the last
    // byte of y. Its low bit is the parity: 3b is odd and takes 07.
    const bool y_odd = (core::HexDecode(full.substr(128, 2)).value()[0] & 1) != 0;
    hybrid.replace(0, 2, y_odd ? "07" : "06");
    for (const std::string& form : {lower, "0x" + lower, upper, "0x" + upper, " \t" + lower + "\n ",
                                    full, "0x" + full, hybrid}) {
      SCOPED_TRACE(form);
      auto got = PeerIDForPublicKey(form);
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, id);
    }
  }
}

// The text after the first words tells which stage refused the input: reading the hex, or parsing
// the decoded bytes as a key.
TEST(PeerIdTest, PeerIdForPublicKeyErrors) {
  const json& cases = PeerIdVectors();
  ASSERT_FALSE(cases.empty());
  const std::string compressed = cases[0]["compressed"];
  const std::string full = cases[0]["uncompressed"];
  // y + 1 (with the last digit bumped) is off the curve.
  std::string off_curve = full;
  off_curve.back() = off_curve.back() == 'f' ? 'e' : static_cast<char>(off_curve.back() + 1);
  std::string wrong_parity = full;
  const bool y_odd = (core::HexDecode(full.substr(128, 2)).value()[0] & 1) != 0;
  // The prefix is swapped against the parity while length, x and y stay right, so only the
  // comparison of prefix and parity can refuse this key.
  wrong_parity.replace(0, 2, y_odd ? "06" : "07");

  struct Case {
    const char* name;
    std::string input;
    std::string text;
  };
  // Only a lower-case 0x is taken off, and only once, so "0X" and the second "0x" leave their
  // letter as the bad digit. Blanks are trimmed to nothing and end as a wrong key length, not as a
  // hex error.
  const Case table[] = {
      {"0X prefix", "0X" + compressed, "miner public key: encoding/hex: invalid byte: U+0058 'X'"},
      {"odd length", compressed.substr(1), "miner public key: encoding/hex: odd length hex string"},
      {"not hex", "zz" + compressed.substr(2),
       "miner public key: encoding/hex: invalid byte: U+007A 'z'"},
      {"double 0x", "0x0x" + compressed,
       "miner public key: encoding/hex: invalid byte: U+0078 'x'"},
      {"empty", "", "miner public key is not a secp256k1 key: invalid public key length"},
      {"blank", "   ", "miner public key is not a secp256k1 key: invalid public key length"},
      {"32 bytes", compressed.substr(2),
       "miner public key is not a secp256k1 key: invalid public key length"},
      {"prefix 05", "05" + compressed.substr(2),
       "miner public key is not a secp256k1 key: invalid public key"},
      {"compressed length under 04", "04" + compressed.substr(2),
       "miner public key is not a secp256k1 key: invalid public key"},
      {"off the curve", off_curve, "miner public key is not a secp256k1 key: invalid public key"},
      {"hybrid of the wrong parity", wrong_parity,
       "miner public key is not a secp256k1 key: invalid public key"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = PeerIDForPublicKey(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// Covers refusals on the way back: text that ParsePeerId cannot take as an id, and well-formed
// multihashes from which PublicKeyOfPeerId can get no secp256k1 key.
TEST(PeerIdTest, ParseAndExtractionErrors) {
  // A CID of another codec is not a peer id.
  auto raw_cid = ParsePeerId(encoding::Cid::RawOf(core::Bytes{1, 2, 3}).ToString());
  ASSERT_FALSE(raw_cid.has_value());
  // The codec is printed in decimal: 85 is 0x55, the raw codec.
  EXPECT_EQ(raw_cid.error().Text(), "can't convert CID of codec 85 to a peer ID");

  // Base58 has no digit 0, so the last character is the one reported.
  auto bad_digit = ParsePeerId("16Uiu2HAm0");
  ASSERT_FALSE(bad_digit.has_value());
  EXPECT_EQ(bad_digit.error().Text(), "invalid base58 digit ('0')");

  struct Case {
    const char* name;
    encoding::Multihash id;
    std::string text;
  };
  // An Ed25519 record: 08 01 12 20 and 32 key bytes.
  core::Bytes ed25519 = {0x08, 0x01, 0x12, 0x20};
  // Fills the 32 bytes after the 4-byte header with 0x11; 4 + 32 = 36, and the 0x20 in the header
  // is that key length.
  ed25519.resize(36, 0x11);
  // The last two records both name key type 2. One holds a complete key field of a single byte, so
  // the key parser refuses it; the other announces 5 bytes with 1 present, so the record itself
  // cannot be read.
  const Case table[] = {
      {"hashed id", encoding::Multihash::Sha2_256(core::Bytes{1, 2, 3}),
       "peer id is not an identity multihash"},
      {"ed25519 record", encoding::Multihash::Identity(ed25519),
       "peer id key type 1 is not secp256k1"},
      {"short key", encoding::Multihash::Identity(core::Bytes{0x08, 0x02, 0x12, 0x01, 0x02}),
       "peer id key: invalid public key length"},
      {"record of a truncated field",
       encoding::Multihash::Identity(core::Bytes{0x08, 0x02, 0x12, 0x05, 0x02}),
       "peer id public key record: unexpected EOF"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto key = PublicKeyOfPeerId(c.id);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::storage
