// Checks the encoders and decoders against testing/vectors/multiformats.json, which
// independent implementations computed (see testing/oracles/multiformats).
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/hex.h"
#include "platform/encoding/base32.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/bech32.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/multiaddr.h"
#include "platform/encoding/multihash.h"
#include "platform/encoding/varint.h"
#include "testing/vectors/vector_file.h"

namespace zelk::encoding {
namespace {

using nlohmann::json;

// Hands out a reference, which the range-for loops below hold while they run, so the section must
// outlive them.
const json& Section(const char* name) {
  return vectors::VectorSection("testing/vectors/multiformats.json", name);
}

// Returns the bytes by value. Where a decoder gets this temporary and its result is used in a
// later statement, that result must own its data. A JSON value that is not a string throws.
core::Bytes Hex(const json& j) { return core::HexDecode(j.get<std::string>()).value(); }

// Encoding is compared with the file's text and decoding with the file's bytes, so two matching
// mistakes in our own pair of functions can't cancel out.
TEST(MultiformatsCrosscheckTest, Bech32) {
  for (const auto& c : Section("bech32")) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    auto encoded = ConvertAndEncode(c["hrp"].get<std::string>(), Hex(c["hex"]));
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, text);
    auto decoded = DecodeAndConvert(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(decoded->hrp, c["hrp"].get<std::string>());
    EXPECT_EQ(decoded->data, Hex(c["hex"]));
  }
  for (const auto& c : Section("bech32_bad_checksum")) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    // Calls the 5-bit layer directly, so the message comes without the "decoding bech32 failed: "
    // that DecodeAndConvert puts in front.
    auto decoded = Bech32Decode(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Text(), "invalid checksum (expected " +
                                          c["expected"].get<std::string>() + " got " +
                                          c["actual"].get<std::string>() + ")");
  }
}

// Both directions start from the file's values; the decoder never gets the encoder's output.
TEST(MultiformatsCrosscheckTest, Base58AndBase32) {
  for (const auto& c : Section("base58")) {
    SCOPED_TRACE(c["hex"].get<std::string>());
    EXPECT_EQ(Base58Encode(Hex(c["hex"])), c["text"].get<std::string>());
    auto decoded = Base58Decode(c["text"].get<std::string>());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, Hex(c["hex"]));
  }
  for (const auto& c : Section("base32")) {
    SCOPED_TRACE(c["hex"].get<std::string>());
    EXPECT_EQ(Base32Encode(Hex(c["hex"])), c["text"].get<std::string>());
    auto decoded = Base32Decode(c["text"].get<std::string>());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, Hex(c["hex"]));
  }
}

TEST(MultiformatsCrosscheckTest, VarintAndMultihash) {
  for (const auto& c : Section("varint")) {
    SCOPED_TRACE(c["value"].get<std::string>());
    // The file holds these numbers as decimal strings, which stay exact above 2^53, where a JSON
    // reader that uses doubles would round. stoull covers the 64-bit range and throws on text that
    // does not start with a number.
    const uint64_t value = std::stoull(c["value"].get<std::string>());
    EXPECT_EQ(core::HexEncode(EncodeUvarint(value).value()), c["hex"].get<std::string>());
    auto read = ReadUvarint(Hex(c["hex"]));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value, value);
  }
  for (const auto& c : Section("multihash")) {
    SCOPED_TRACE(c["kind"].get<std::string>() + " " + c["input_hex"].get<std::string>());
    const core::Bytes input = Hex(c["input_hex"]);
    // A kind other than "identity" is hashed with SHA2-256, so a new kind in the vectors needs a
    // branch here or it is compared with the wrong hash.
    const Multihash mh =
        c["kind"] == "identity" ? Multihash::Identity(input) : Multihash::Sha2_256(input);
    EXPECT_EQ(core::HexEncode(mh.bytes()), c["multihash_hex"].get<std::string>());
    auto decoded = Multihash::Decode(Hex(c["multihash_hex"]));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, mh);
  }
}

TEST(MultiformatsCrosscheckTest, Cid) {
  for (const auto& c : Section("cid_raw")) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    // Builds the CID from its content, so this also covers the hashing; the cid_parse cases below
    // start from finished text.
    const Cid cid = Cid::RawOf(Hex(c["input_hex"]));
    EXPECT_EQ(cid.ToString(), text);
    EXPECT_EQ(core::HexEncode(cid.Bytes()), c["hex"].get<std::string>());
    auto parsed = Cid::Parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(*parsed, cid);
  }
  for (const auto& c : Section("cid_parse")) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    auto parsed = Cid::Parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->version(), c["version"].get<uint64_t>());
    EXPECT_EQ(parsed->codec(), c["codec"].get<uint64_t>());
    EXPECT_EQ(core::HexEncode(parsed->hash().bytes()), c["multihash_hex"].get<std::string>());
    EXPECT_EQ(core::HexEncode(parsed->Bytes()), c["hex"].get<std::string>());
    // Reads the file's bytes, so text and binary must lead to equal CIDs even when the text uses a
    // base we do not print.
    auto from_bytes = Cid::FromBytes(Hex(c["hex"]));
    ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().Text();
    EXPECT_EQ(*from_bytes, *parsed);
    // We print v0 in base58 and v1 in base32, whatever base the text had.
    if (text[0] == 'b' || text.starts_with("Qm")) {
      EXPECT_EQ(parsed->ToString(), text);
    }
  }
}

TEST(MultiformatsCrosscheckTest, Multiaddr) {
  for (const auto& c : Section("multiaddr")) {
    // "input" may be any accepted spelling and "text" is its canonical one, so printing is
    // compared with the latter, after parsing and after decoding alike.
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    auto m = Multiaddr::Parse(input);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->ToString(), c["text"].get<std::string>());
    EXPECT_EQ(core::HexEncode(m->Bytes()), c["hex"].get<std::string>());
    auto back = Multiaddr::FromBytes(Hex(c["hex"]));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->ToString(), c["text"].get<std::string>());
  }
  // Checks the refusal alone; the wording of such errors is pinned by the TextRefusals cases of
  // the multiaddr tests.
  for (const auto& c : Section("multiaddr_invalid")) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    EXPECT_FALSE(Multiaddr::Parse(text).has_value());
  }
}

}  // namespace
}  // namespace zelk::encoding
