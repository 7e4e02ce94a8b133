/*
 * Encodes values as 32-byte words and hashes them into EIP-712 struct hashes, domain separators
 * and signing digests. A caller encodes the members in order, passes them with the type hash to
 * StructHash, and combines the result with the domain separator in TypedDataDigest.
 */
#include "platform/eth/eip712.h"

#include <algorithm>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/bigint_boost.h"
#include "platform/eth/errors.h"

namespace zelk::eth {

Word Uint256Word(uint64_t v) {
  Word w{};
  // Fills the last eight bytes from the end, lowest byte first: 258 sets w[31] to 2 and w[30] to
  // 1.
  for (int i = 31; i >= 24; --i, v >>= 8) w[i] = static_cast<uint8_t>(v & 0xff);
  return w;
}

core::Result<Word> Uint256Word(const core::BigInt& v) {
  // Must precede the copy below, which would start before the word if the value had more than 32
  // bytes.
  if (v < 0 || core::BitLen(v) > 256) return core::Fail(Uint256OutOfRangeError());
  Word w{};
  std::vector<uint8_t> be;
  boost::multiprecision::export_bits(core::AsBoost(v), std::back_inserter(be), 8, /*msv_first=*/true);
  // export_bits writes at least one byte, and at most 32 for a value of up to 256 bits.
  std::copy(be.begin(), be.end(), w.end() - static_cast<std::ptrdiff_t>(be.size()));
  return w;
}

Word AddressWord(const Address& a) {
  Word w{};
  std::copy(a.begin(), a.end(), w.begin() + 12);
  return w;
}

Word BoolWord(bool b) { return Uint256Word(b ? 1 : 0); }

Word BytesWord(core::ByteView b) { return Keccak256(b); }

Word StringWord(std::string_view s) { return Keccak256(core::AsBytes(s)); }

Hash32 TypeHash(std::string_view encoded_type) { return Keccak256(core::AsBytes(encoded_type)); }

// The words are hashed as one run of bytes right after the type hash, so their order must be that
// of the members in the type string.
Hash32 StructHash(const Hash32& type_hash, std::span<const Word> words) {
  const auto raw = std::as_bytes(words);
  return Keccak256Concat(
      {type_hash, core::ByteView(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())});
}

// Lists only the members that are present: a name and a chain id alone give "EIP712Domain(string
// name,uint256 chainId)".
std::string DomainTypeString(const Domain& d) {
  std::string out = "EIP712Domain(";
  auto add = [&out](bool present, std::string_view member) {
    if (!present) return;
    if (out.back() != '(') out += ',';
    out += member;
  };
  add(d.name.has_value(), "string name");
  add(d.version.has_value(), "string version");
  add(d.chain_id.has_value(), "uint256 chainId");
  add(d.verifying_contract.has_value(), "address verifyingContract");
  add(d.salt.has_value(), "bytes32 salt");
  out += ')';
  return out;
}

Hash32 DomainSeparator(const Domain& d) {
  std::array<Word, 5> words;
  size_t n = 0;
  // Presence tests and order must match DomainTypeString, or the type hash would describe other
  // words than those hashed.
  if (d.name) words[n++] = StringWord(*d.name);
  if (d.version) words[n++] = StringWord(*d.version);
  if (d.chain_id) words[n++] = Uint256Word(*d.chain_id);
  if (d.verifying_contract) words[n++] = AddressWord(*d.verifying_contract);
  if (d.salt) words[n++] = Bytes32Word(*d.salt);
  // Only the first n words were assigned, so the span stops there.
  return StructHash(TypeHash(DomainTypeString(d)), std::span<const Word>(words.data(), n));
}

Hash32 TypedDataDigest(const Hash32& domain_separator, const Hash32& struct_hash) {
  static constexpr uint8_t kPrefix[2] = {0x19, 0x01};
  return Keccak256Concat({kPrefix, domain_separator, struct_hash});
}

}  // namespace zelk::eth
