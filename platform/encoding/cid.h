// Content identifiers.
//
// Binary forms:
//   CIDv1 := varint(1) varint(codec) multihash
//   CIDv0 := multihash            (always sha2-256: the 34 bytes 0x12 0x20 digest; codec dag-pb)
// Text forms:
//   CIDv1 := multibase prefix and the binary form: "b" and lower-case unpadded RFC 4648
//            base32 (what we print), or "z" and base58btc (also read)
//   CIDv0 := base58btc of the binary form without prefix: 46 characters starting "Qm"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/multihash.h"

namespace zelk::encoding {

inline constexpr uint64_t kCodecRaw = 0x55;
inline constexpr uint64_t kCodecDagPb = 0x70;
inline constexpr uint64_t kCodecLibp2pKey = 0x72;

class Cid {
 public:
  // The raw CIDv1 of data: codec raw, sha2-256 multihash of data.
  static Cid RawOf(core::ByteView data);
  // A CIDv1 of any codec and multihash.
  static Cid V1(uint32_t codec, Multihash hash);

  // Reads the binary form (v0 when it is 34 bytes starting 0x12 0x20, v1 otherwise).
  // Errors: "cid too short", "cid version: %w", "invalid cid version %d" (only 1 is written in
  // the v1 form), "cid codec: %w", "cid multihash: %w" (the multihash must end the bytes).
  // Total on any input.
  static core::Result<Cid> FromBytes(core::ByteView data);

  // Reads the text form. Errors: "cid too short" (empty text), "invalid cid v0: %w"
  // (46-character "Qm" text), "unsupported multibase prefix %q", "invalid cid text: %w" (bad
  // base32 / base58 text) and the errors of FromBytes. Total on any input.
  static core::Result<Cid> Parse(std::string_view text);

  uint64_t version() const { return version_; }
  uint64_t codec() const { return codec_; }
  const Multihash& hash() const { return hash_; }

  // The binary form.
  core::Bytes Bytes() const;
  // The text form: base58btc for v0, "b" and base32 for v1.
  std::string ToString() const;

  bool operator==(const Cid& other) const = default;

 private:
  Cid(uint64_t version, uint64_t codec, Multihash hash)
      : version_(version), codec_(codec), hash_(std::move(hash)) {}

  uint64_t version_;
  uint64_t codec_;
  Multihash hash_;
};

}  // namespace zelk::encoding
