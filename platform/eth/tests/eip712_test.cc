/*
 * Tests EIP-712 hashing from the bottom up: type strings, the 32-byte words of member values,
 * struct hashes and the final digest. The Mail example runs the whole chain, where each result
 * feeds the next, and the other tests cover the domain type's optional fields and the range of
 * integer words. When the Mail test fails, its first wrong hash shows the stage to look at.
 */
#include "platform/eth/eip712.h"

#include <gtest/gtest.h>

#include "platform/core/bigint.h"
#include "platform/eth/errors.h"
#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

using testing::Hex32;

Address Addr(std::string_view text) { return ParseAddress(text).value(); }

// The "Mail" example of the EIP-712 text, with its published hashes.
TEST(Eip712Test, MailExampleOfTheEip) {
  // No salt is set, so the type string expected below ends at verifyingContract.
  const Domain domain{.name = "Ether Mail",
                      .version = "1",
                      .chain_id = 1,
                      .verifying_contract = Addr("0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC")};
  EXPECT_EQ(DomainTypeString(domain),
            "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)");
  const Hash32 separator = DomainSeparator(domain);
  EXPECT_EQ(core::HexEncode(separator),
            "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");

  const Hash32 person = TypeHash("Person(string name,address wallet)");
  // The type string of a struct is followed by those of the structs it refers to; Person appears
  // once although two members use it.
  const Hash32 mail =
      TypeHash("Mail(Person from,Person to,string contents)Person(string name,address wallet)");
  // Words carry no names, so they must stand in the order of the members in the type string.
  const Word from[] = {StringWord("Cow"),
                       AddressWord(Addr("0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"))};
  const Word to[] = {StringWord("Bob"),
                     AddressWord(Addr("0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"))};
  // A nested struct enters its parent as its own struct hash, which already is one 32-byte word.
  const Word words[] = {StructHash(person, from), StructHash(person, to),
                        StringWord("Hello, Bob!")};
  const Hash32 struct_hash = StructHash(mail, words);
  EXPECT_EQ(core::HexEncode(struct_hash),
            "c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  EXPECT_EQ(core::HexEncode(TypedDataDigest(separator, struct_hash)),
            "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
}

// A field belongs to the type when it is set, whatever its value: a chain id of 0 still yields
// "uint256 chainId". The order of the fields is fixed, and those left out leave no gap.
TEST(Eip712Test, DomainTypeHasTheFieldsGivenInStandardOrder) {
  const Address contract{};
  const Hash32 salt{};
  struct Case {
    const char* name;
    Domain domain;
    const char* type;
  } cases[] = {
      {"none", {}, "EIP712Domain()"},
      {"name", {.name = ""}, "EIP712Domain(string name)"},
      {"chainId", {.chain_id = 0}, "EIP712Domain(uint256 chainId)"},
      {"name, chainId", {.name = "a", .chain_id = 1}, "EIP712Domain(string name,uint256 chainId)"},
      {"contract, salt",
       {.verifying_contract = contract, .salt = salt},
       "EIP712Domain(address verifyingContract,bytes32 salt)"},
      {"all",
       {.name = "a", .version = "1", .chain_id = 1, .verifying_contract = contract, .salt = salt},
       "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract,"
       "bytes32 salt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DomainTypeString(c.domain), c.type);
  }
}

TEST(Eip712Test, WordsOfMemberValues) {
  // The uint64_t values select the overload that returns a word directly, as they always fit. The
  // BigInt overload, tested below, returns a Result.
  EXPECT_EQ(core::HexEncode(Uint256Word(uint64_t{0})), std::string(64, '0'));
  EXPECT_EQ(core::HexEncode(Uint256Word(uint64_t{1})), std::string(63, '0') + "1");
  // Numbers are big-endian and padded on the left: 62026 is 0xf24a, so 60 zero digits come before
  // its 4.
  EXPECT_EQ(core::HexEncode(Uint256Word(uint64_t{62026})), std::string(60, '0') + "f24a");
  // The largest 64-bit value must be widened with zeros, not with its top bit.
  EXPECT_EQ(core::HexEncode(Uint256Word(~uint64_t{0})),
            std::string(48, '0') + std::string(16, 'f'));
  EXPECT_EQ(core::HexEncode(BoolWord(true)), std::string(63, '0') + "1");
  EXPECT_EQ(core::HexEncode(BoolWord(false)), std::string(64, '0'));
  EXPECT_EQ(core::HexEncode(AddressWord(Addr("0x0000000000000000000000000000000000000a03"))),
            std::string(60, '0') + "0a03");
  const Hash32 raw = Hex32("0102030405060708091011121314151617181920212223242526272829303132");
  EXPECT_EQ(Bytes32Word(raw), raw);
  // Keccak-256 of nothing, not a zero word.
  EXPECT_EQ(core::HexEncode(StringWord("")),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // Both kinds are hashed over their bare bytes, so equal contents give equal words.
  EXPECT_EQ(BytesWord({}), StringWord(""));
}

TEST(Eip712Test, BigIntWordsCoverExactly256Bits) {
  // The largest uint256, 64 hex digits of f. One more needs a 257th bit and must be refused, not
  // wrapped to 0.
  const core::BigInt max = (core::BigInt(1) << 256) - 1;
  struct Case {
    const char* name;
    core::BigInt v;
    const char* want;  // hex, or "" for the range error
  } cases[] = {
      {"zero", 0, "0000000000000000000000000000000000000000000000000000000000000000"},
      {"2^64", core::BigInt(1) << 64,
       "0000000000000000000000000000000000000000000000010000000000000000"},
      {"2^256-1", max, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"2^256", max + 1, ""},
      {"-1", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Uint256Word(c.v);
    // An empty `want` marks the cases that must fail, so the word is read only where one is
    // expected.
    if (*c.want != '\0') {
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(core::HexEncode(*w), c.want);
    } else {
      ASSERT_FALSE(w.has_value());
      EXPECT_EQ(w.error().Text(), "uint256 value out of range");
      EXPECT_TRUE(w.error().Is(kValueOutOfRange));
    }
  }
}

}  // namespace
}  // namespace zelk::eth
