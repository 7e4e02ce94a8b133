// The peer id of a miner's announced public key, checked against
// testing/vectors/multiformats.json ("peer_ids", computed by @libp2p/crypto and @libp2p/peer-id).
#include "x/storage/types/peer/peer_identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/core/hex.h"
#include "platform/libp2p/peer/tests/peer_id_vectors.h"

namespace zelk::storage {
namespace {

using nlohmann::json;
using libp2p::peer_vectors::PeerIdVectors;

// Eight spellings of each vector's key must all end at the id the vector states, since a peer id
// names the key and not the way it was written.
TEST(PeerIdentityTest, PeerIdForPublicKeyTextForms) {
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
    // Of the 130 digits, the two at offset 128 are the lowest byte of y, and bit 0 of that byte is
    // the parity. A last byte of a4 is even and so takes 06.
    const bool y_odd = (core::HexDecode(full.substr(128, 2)).value()[0] & 1) != 0;
    hybrid.replace(0, 2, y_odd ? "07" : "06");
    // The letters are raised before the prefix is added, so "0x" itself stays lower case even in
    // front of upper-case digits; "0X" is refused in the next test.
    for (const std::string& form : {lower, "0x" + lower, upper, "0x" + upper, " \t" + lower + "\n ",
                                    full, "0x" + full, hybrid}) {
      SCOPED_TRACE(form);
      auto got = PeerIDForPublicKey(form);
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, id);
    }
  }
}

// The whole error text is compared, because its middle part is what separates hex that cannot be
// read from bytes that are not a key.
TEST(PeerIdentityTest, PeerIdForPublicKeyErrors) {
  const json& cases = PeerIdVectors();
  ASSERT_FALSE(cases.empty());
  const std::string compressed = cases[0]["compressed"];
  const std::string full = cases[0]["uncompressed"];
  // y + 1 (with the last digit bumped) is off the curve.
  std::string off_curve = full;
  off_curve.back() = off_curve.back() == 'f' ? 'e' : static_cast<char>(off_curve.back() + 1);
  std::string wrong_parity = full;
  const bool y_odd = (core::HexDecode(full.substr(128, 2)).value()[0] & 1) != 0;
  // The opposite prefix leaves x and y on the curve, so the refusal has to come from the parity
  // check.
  wrong_parity.replace(0, 2, y_odd ? "06" : "07");

  struct Case {
    const char* name;
    std::string input;
    std::string text;
  };
  // The compressed key has 66 digits: without the first there are 65, an odd count, and without
  // the first two there are 32 bytes, a length no key form has. Under prefix 04 the key keeps 33
  // bytes, an accepted length, so that error speaks of the key and not of its length.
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
    // Ends the test if an id came back, since error() below may be read only on a failed result.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::storage
