// Multihashes: a self-describing digest.
//
// Format: varint(code) varint(length) digest, where length is the number of digest bytes.
// Codes used here: identity 0x00 (the digest is the data itself) and sha2-256 0x12 (32 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

inline constexpr uint64_t kMultihashIdentity = 0x00;
inline constexpr uint64_t kMultihashSha2_256 = 0x12;

// A decoded multihash; it keeps its whole encoding and views the digest inside it.
class Multihash {
 public:
  // The identity multihash of data.
  static Multihash Identity(core::ByteView data);
  // The sha2-256 multihash of data.
  static Multihash Sha2_256(core::ByteView data);
  // A multihash of any code over a digest already computed.
  static core::Result<Multihash> FromDigest(uint64_t code, core::ByteView digest);

  // Decodes exactly one multihash filling all of data. Errors:
  //   "multihash too short. must be >= 2 bytes"
  //   "multihash code: %w" / "multihash length: %w"   a varint that cannot be read
  //   "multihash length inconsistent: declared %d, got %d"   digest bytes present
  //   "sha2-256 digest must be 32 bytes, got %d"
  // Total on any input.
  static core::Result<Multihash> Decode(core::ByteView data);

  // Reads one multihash at the start of data and reports how many bytes it used; bytes
  // after it are left alone (for a multihash embedded in a longer encoding).
  static core::Result<Multihash> ReadPrefix(core::ByteView data, size_t* used);

  uint64_t code() const { return code_; }
  const core::Bytes& bytes() const { return bytes_; }
  core::ByteView digest() const {
    return core::ByteView(bytes_).subspan(bytes_.size() - digest_size_);
  }

  bool operator==(const Multihash& other) const { return bytes_ == other.bytes_; }

 private:
  Multihash(uint64_t code, core::Bytes bytes, size_t digest_size)
      : code_(code), bytes_(std::move(bytes)), digest_size_(digest_size) {}

  uint64_t code_;
  core::Bytes bytes_;
  size_t digest_size_;
};

}  // namespace zelk::encoding
