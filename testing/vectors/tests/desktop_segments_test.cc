// The desktop web interface's segment format as the miner side computes it, against
// testing/vectors/desktop_segments.json: segment encryption through OpenSSL's AES-256-GCM and
// HMAC-SHA-256, the 4 + 2 shards of the erasure library (ISA-L), shard hashes, segment roots and
// file roots of the storage rules' Merkle tree, and the "Zelk Upload" digest and signature of
// uploadauth. The web interface checks the same file (clients/desktop/ui/src/uploads/
// segmentVectors.test.ts) and ethers with node's crypto recompute it (ctest
// desktop_segments_crosscheck), so what the interface stores and signs is what miners and the
// chain accept. With ZELK_WRITE_DESKTOP_SEGMENTS=1 the test writes the file's outputs instead.
//
// File layout: `files` (a whole small file: `private`, `data_key`, `nonce_base`,
// `segment_size`, `plaintext` in hex; out: `key_hash`, `plan_hash`, per segment the `nonce`,
// `aad`, `stored` bytes, `chain_next`, `shards`, `shard_hashes` and `segment_root`, the stored
// sizes and the `file_root`), `segments` (a `segment` in hex or a `pattern_length` of bytes
// (i * 31 + i / 4096) mod 251; out: `shards` for the former, `shard_hashes`, `segment_root`),
// `upload_digests` (`evm_chain_id`, `message`, `private_key`; out: `domain_separator`,
// `struct_hash`, `digest`, `signature` with v 27 or 28, `signer`).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "testing/vectors/vector_file.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::vectors {
namespace {

using nlohmann::json;

constexpr const char* kSegmentsFile = "testing/vectors/desktop_segments.json";
constexpr std::string_view kSegmentLabel = "AES-256-GCM/segment-v2";

core::Bytes Concat(std::initializer_list<core::ByteView> parts) {
  core::Bytes out;
  for (core::ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

core::Bytes U64(uint64_t v) {
  core::Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
  return out;
}

core::Bytes FromHex(const json& text) {
  auto bytes = core::HexDecode(text.get<std::string>());
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(core::Bytes{});
}

std::string HexOf(core::ByteView b) { return core::HexEncode(b); }

core::Bytes SegmentNonce(core::ByteView key, core::ByteView nonce_base, uint64_t index) {
  const core::Bytes message = Concat({core::AsBytes(kSegmentLabel), nonce_base, U64(index)});
  uint8_t mac[32];
  unsigned int mac_len = 0;
  EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(),
                 message.size(), mac, &mac_len),
            nullptr);
  return core::Bytes(mac, mac + 12);
}

// Ciphertext followed by the 16-byte tag.
core::Bytes SealGcm(core::ByteView key, core::ByteView iv, core::ByteView plain, core::ByteView aad) {
  core::Bytes out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + len, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  return out;
}

std::string RootOf(const std::vector<storage::Hash>& hashes) {
  return HexOf(storage::MerkleRoot(hashes));
}

// The shards of one stored segment, their shard hashes and the segment root.
json ShardPlan(const erasure::Code& code, core::ByteView stored, bool with_shards) {
  auto shards = erasure::EncodeSegment(code, stored);
  EXPECT_TRUE(shards.has_value());
  json out = json::object();
  json shard_texts = json::array();
  json hash_texts = json::array();
  std::vector<storage::Hash> hashes;
  for (const core::Bytes& s : shards.value_or(std::vector<core::Bytes>{})) {
    shard_texts.push_back(HexOf(s));
    hashes.push_back(storage::ShardHash(s));
    hash_texts.push_back(HexOf(hashes.back()));
  }
  if (with_shards) out["shards"] = shard_texts;
  out["shard_hashes"] = hash_texts;
  out["segment_root"] = RootOf(hashes);
  return out;
}

json FileOutputs(const erasure::Code& code, const json& e) {
  const core::Bytes plain = FromHex(e.at("plaintext"));
  const uint64_t size = e.at("segment_size").get<uint64_t>();
  const bool is_private = e.at("private").get<bool>();
  const uint64_t count = std::max<uint64_t>(1, (plain.size() + size - 1) / size);
  json out = json::object();
  core::Bytes key;
  core::Bytes nonce_base;
  std::string key_hash;
  std::string plan_hash;
  if (is_private) {
    key = FromHex(e.at("data_key"));
    nonce_base = FromHex(e.at("nonce_base"));
    key_hash = HexOf(core::Sha256(key));
    const std::string prefix = "AES-256-GCM/plan-v2:" + key_hash + ":";
    plan_hash = HexOf(core::Sha256(
        Concat({core::AsBytes(prefix), nonce_base, U64(plain.size()), U64(size), U64(count)})));
    out["key_hash"] = key_hash;
    out["plan_hash"] = plan_hash;
  }
  out["stored_segment_size"] = size + (is_private ? 16 : 0);
  core::Bytes chain(32, 0);
  uint64_t stored_total = 0;
  json segments = json::array();
  std::vector<storage::Hash> roots;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t from = i * size;
    const core::ByteView piece =
        core::ByteView(plain).subspan(from, std::min<size_t>(size, plain.size() - from));
    json seg = {{"index", i}};
    core::Bytes stored(piece.begin(), piece.end());
    if (is_private) {
      const core::Bytes nonce = SegmentNonce(key, nonce_base, i);
      const std::string aad_text = std::string(kSegmentLabel) + ":" + key_hash + ":" + plan_hash + ":";
      const core::Bytes aad = Concat({core::AsBytes(aad_text), U64(i), chain});
      stored = SealGcm(key, nonce, piece, aad);
      const auto next = core::Sha256(Concat({stored, U64(i)}));
      chain.assign(next.begin(), next.end());
      seg["nonce"] = HexOf(nonce);
      seg["aad"] = HexOf(aad);
      seg["chain_next"] = HexOf(chain);
    }
    stored_total += stored.size();
    seg["stored"] = HexOf(stored);
    seg.update(ShardPlan(code, stored, true));
    auto root = core::HexDecode(seg["segment_root"].get<std::string>());
    storage::Hash h{};
    std::copy(root->begin(), root->end(), h.begin());
    roots.push_back(h);
    segments.push_back(seg);
  }
  out["stored_file_size"] = stored_total;
  out["segments"] = segments;
  out["file_root"] = RootOf(roots);
  return out;
}

json SegmentOutputs(const erasure::Code& code, const json& e) {
  if (e.contains("segment")) return ShardPlan(code, FromHex(e.at("segment")), true);
  const size_t n = e.at("pattern_length").get<size_t>();
  core::Bytes segment(n);
  for (size_t i = 0; i < n; ++i) segment[i] = static_cast<uint8_t>((i * 31 + i / 4096) % 251);
  return ShardPlan(code, segment, false);
}

json DigestOutputs(const json& e) {
  const json& m = e.at("message");
  uploadauth::Upload u;
  auto intent = uploadauth::ParseIntentID(m.at("intentId").get<std::string>());
  auto hash = uploadauth::ParseShardHash(m.at("shardHash").get<std::string>());
  auto miner = eth::ParseAddress(m.at("miner").get<std::string>(), eth::AddressPrefix::kOptional);
  EXPECT_TRUE(intent && hash && miner);
  if (!intent || !hash || !miner) return json::object();
  u.intent_id = *intent;
  u.shard_hash = *hash;
  u.miner = *miner;
  u.shard_size = std::stoull(m.at("shardSize").get<std::string>());
  u.nonce = std::stoull(m.at("nonce").get<std::string>());
  u.expiry = std::stoull(m.at("expiry").get<std::string>());
  const uint64_t chain = e.at("evm_chain_id").get<uint64_t>();
  std::string key_text = e.at("private_key").get<std::string>();
  if (key_text.starts_with("0x")) key_text = key_text.substr(2);
  auto key = eth::PrivateKey::FromHex(key_text);
  EXPECT_TRUE(key.has_value());
  if (!key) return json::object();
  auto sig = uploadauth::Sign(chain, *key, u);
  sig[64] = static_cast<uint8_t>(sig[64] + 27);
  return {
      {"domain_separator", "0x" + HexOf(uploadauth::DomainSeparator(chain))},
      {"struct_hash", "0x" + HexOf(uploadauth::StructHash(u))},
      {"digest", "0x" + HexOf(uploadauth::Digest(chain, u))},
      {"signature", "0x" + HexOf(sig)},
      {"signer", eth::LowerHex(eth::AddressOf(*key))},
  };
}

// Writes `got` into `e` or checks every output of `e` against it.
void WriteOrCheck(json& e, const json& got, bool write) {
  for (const auto& [k, v] : got.items()) {
    if (write) {
      e[k] = v;
    } else {
      EXPECT_EQ(e.contains(k) ? e[k] : json(), v) << k;
    }
  }
}

TEST(DesktopSegmentVectorsTest, SegmentFormatMatchesTheSharedFile) {
  const bool write = std::getenv("ZELK_WRITE_DESKTOP_SEGMENTS") != nullptr;
  json doc = VectorFile(kSegmentsFile);
  ASSERT_TRUE(doc.is_object());
  auto code = erasure::Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  ASSERT_FALSE(doc["files"].empty());
  ASSERT_FALSE(doc["segments"].empty());
  ASSERT_FALSE(doc["upload_digests"].empty());
  for (json& e : doc["files"]) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    WriteOrCheck(e, FileOutputs(*code, e), write);
  }
  for (json& e : doc["segments"]) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    WriteOrCheck(e, SegmentOutputs(*code, e), write);
  }
  for (json& e : doc["upload_digests"]) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    WriteOrCheck(e, DigestOutputs(e), write);
  }
  if (write) std::ofstream(SourcePath(kSegmentsFile)) << doc.dump(2) << "\n";
}

// The digits' parity bytes, fixed by the code's definition: a change of the generator shows here
// even if the file was rewritten with it.
TEST(DesktopSegmentVectorsTest, DigitsHaveTheKnownParity) {
  auto code = erasure::Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  const json plan = ShardPlan(*code, core::AsBytes("0123456789"), true);
  EXPECT_EQ(plan["shards"], json({"303132", "333435", "363738", "390000", "ccc21d", "e76b98"}));
}

}  // namespace
}  // namespace zelk::vectors
