// The upload typed data against the "Zelk Upload" vector of testing/vectors/eth.json, whose
// digest, signature and signer ethers 6 computed (testing/oracles/eth).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "testing/vectors/vector_file.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"

namespace zelk::uploadauth {
namespace {

using nlohmann::json;

// A missing vector gives a null json value, which the caller's is_object check turns into a clear
// failure.
json ZelkUploadVector() {
  for (const json& e : vectors::VectorSection("testing/vectors/eth.json", "eip712")) {
    if (e["name"] == "Zelk Upload") return e;
  }
  return json();
}

TEST(UploadEthersVectorTest, DigestSignatureAndSignerMatchEthers) {
  const json e = ZelkUploadVector();
  ASSERT_TRUE(e.is_object()) << "no Zelk Upload vector in testing/vectors/eth.json";
  const json& td = e["typed_data"];
  // Name and type string are compared first: a drift there would change the hashes below and be
  // hard to trace from a digest.
  ASSERT_EQ(td["domain"]["name"], std::string(kDomainName));
  ASSERT_EQ(e["encoded_types"]["Upload"], std::string(kUploadType));
  const json& m = td["message"];
  Upload u;
  u.intent_id = *ParseIntentID(m["intentId"].get<std::string>());
  u.shard_hash = *ParseShardHash(m["shardHash"].get<std::string>());
  u.shard_size = std::stoull(m["shardSize"].get<std::string>());
  u.miner = *eth::ParseAddress(m["miner"].get<std::string>());
  u.nonce = std::stoull(m["nonce"].get<std::string>());
  u.expiry = std::stoull(m["expiry"].get<std::string>());
  const uint64_t chain = td["domain"]["chainId"];
  // The digest is made from the two hashes checked after it, so those show which half is off when
  // it differs.
  EXPECT_EQ("0x" + core::HexEncode(Digest(chain, u)), e["digest"]);
  EXPECT_EQ("0x" + core::HexEncode(DomainSeparator(chain)), e["domain_separator"]);
  EXPECT_EQ("0x" + core::HexEncode(StructHash(u)), e["struct_hash"]);
  auto key = eth::PrivateKey::FromHex(e["private_key"].get<std::string>());
  ASSERT_TRUE(key);
  const auto sig = Sign(chain, *key, u);
  // Comparing signature bytes works only because signing is deterministic; a random per-signature
  // value would give other r and s each time.
  EXPECT_EQ("0x" + core::HexEncode(sig), e["signature"]);
  auto signer = Recover(chain, sig, u);
  ASSERT_TRUE(signer);
  // Both sides carry the checksum's mixed case, so the texts compare exactly.
  EXPECT_EQ(eth::ChecksumHex(*signer), e["address"]);
}

}  // namespace
}  // namespace zelk::uploadauth
