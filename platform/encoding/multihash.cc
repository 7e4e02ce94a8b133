/*
 * Builds and reads multihashes, keeping the complete encoding together with the code and the
 * digest length. ReadPrefix does the parsing, and Decode adds the demand that nothing follows.
 * Both building and reading insist on 32 bytes for sha2-256; other codes may have a digest of any
 * length.
 */
#include "platform/encoding/multihash.h"

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/varint.h"

namespace zelk::encoding {

core::Result<Multihash> Multihash::FromDigest(uint64_t code, core::ByteView digest) {
  if (code == kMultihashSha2_256 && digest.size() != 32) {
    return core::Fail("sha2-256 digest must be 32 bytes, got " + std::to_string(digest.size()));
  }
  ASSIGN_OR_RETURN(core::Bytes bytes, EncodeUvarint(code));
  ASSIGN_OR_RETURN(core::Bytes length, EncodeUvarint(digest.size()));
  bytes.insert(bytes.end(), length.begin(), length.end());
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  return Multihash(code, std::move(bytes), digest.size());
}

Multihash Multihash::Identity(core::ByteView data) {
  // Any length of data a caller can hold fits a varint.
  return *FromDigest(kMultihashIdentity, data);
}

Multihash Multihash::Sha2_256(core::ByteView data) {
  const core::Sha256Digest digest = core::Sha256(data);
  // The dereference relies on the digest being 32 bytes, which satisfies FromDigest's length
  // check.
  return *FromDigest(kMultihashSha2_256, digest);
}

core::Result<Multihash> Multihash::ReadPrefix(core::ByteView data, size_t* used) {
  if (data.size() < 2) return core::Fail("multihash too short. must be >= 2 bytes");
  auto code = ReadUvarint(data);
  if (!code) return core::Fail(core::Error::Wrap("multihash code", code.error()));
  auto length = ReadUvarint(data.subspan(code->length));
  if (!length) return core::Fail(core::Error::Wrap("multihash length", length.error()));
  const size_t header = code->length + length->length;
  // Cannot wrap, since both varints were read from within data.
  const size_t present = data.size() - header;
  // Checked before the cast below, so the length is known to fit size_t.
  if (length->value > present) {
    return core::Fail("multihash length inconsistent: declared " + std::to_string(length->value) +
                      ", got " + std::to_string(present));
  }
  const size_t digest_size = static_cast<size_t>(length->value);
  if (code->value == kMultihashSha2_256 && digest_size != 32) {
    return core::Fail("sha2-256 digest must be 32 bytes, got " + std::to_string(digest_size));
  }
  *used = header + digest_size;
  return Multihash(code->value, core::Bytes(data.begin(), data.begin() + *used), digest_size);
}

core::Result<Multihash> Multihash::Decode(core::ByteView data) {
  size_t used = 0;
  ASSIGN_OR_RETURN(Multihash mh, ReadPrefix(data, &used));
  // The error counts all bytes after the header. A 34-byte sha2-256 multihash with one extra byte
  // reports declared 32, got 35 - (34 - 32) = 33.
  if (used != data.size()) {
    return core::Fail("multihash length inconsistent: declared " +
                      std::to_string(mh.digest_size_) + ", got " +
                      std::to_string(data.size() - (used - mh.digest_size_)));
  }
  return mh;
}

}  // namespace zelk::encoding
