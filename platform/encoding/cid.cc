/*
 * Builds content identifiers from data or parts and moves them between binary and text form. Parse
 * only undoes the text encoding for v1 and leaves the structure to FromBytes, while ToString
 * encodes what Bytes returns. A v0 identifier is its bare multihash in both forms, so its version
 * and codec are implied and not written.
 */
#include "platform/encoding/cid.h"

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/base32.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/varint.h"

namespace zelk::encoding {

Cid Cid::RawOf(core::ByteView data) { return Cid(1, kCodecRaw, Multihash::Sha2_256(data)); }

Cid Cid::V1(uint32_t codec, Multihash hash) { return Cid(1, codec, std::move(hash)); }

core::Result<Cid> Cid::FromBytes(core::ByteView data) {
  if (data.size() < 2) return core::Fail("cid too short");
  // Must come before the version is read: as a varint, 0x12 would be taken for version 18 and
  // refused.
  if (data.size() == 34 && data[0] == 0x12 && data[1] == 0x20) {
    ASSIGN_OR_RETURN(Multihash mh, Multihash::Decode(data));
    return Cid(0, kCodecDagPb, std::move(mh));
  }
  auto version = ReadUvarint(data);
  if (!version) return core::Fail(core::Error::Wrap("cid version", version.error()));
  if (version->value != 1) {
    return core::Fail("invalid cid version " + std::to_string(version->value));
  }
  // From here data starts at the codec, and the multihash takes what follows the codec.
  data = data.subspan(version->length);
  auto codec = ReadUvarint(data);
  if (!codec) return core::Fail(core::Error::Wrap("cid codec", codec.error()));
  auto mh = Multihash::Decode(data.subspan(codec->length));
  if (!mh) return core::Fail(core::Error::Wrap("cid multihash", mh.error()));
  return Cid(1, codec->value, std::move(*mh));
}

core::Result<Cid> Cid::Parse(std::string_view text) {
  if (text.empty()) return core::Fail("cid too short");
  // Version 0 text has no multibase prefix, so it is recognised by length and first letters before
  // the switch looks at the first character.
  if (text.size() == 46 && text.starts_with("Qm")) {
    auto bytes = Base58Decode(text);
    if (!bytes) return core::Fail(core::Error::Wrap("invalid cid v0", bytes.error()));
    auto mh = Multihash::Decode(*bytes);
    if (!mh) return core::Fail(core::Error::Wrap("invalid cid v0", mh.error()));
    if (mh->code() != kMultihashSha2_256) {
      return core::Fail("invalid cid v0: multihash is not sha2-256");
    }
    return Cid(0, kCodecDagPb, std::move(*mh));
  }
  core::Result<core::Bytes> bytes = core::Bytes{};
  // The prefix character is cut off before decoding. A lone "b" or "z" decodes to no bytes and
  // then fails in FromBytes as too short.
  switch (text[0]) {
    case 'b':
      bytes = Base32Decode(text.substr(1));
      break;
    case 'z':
      bytes = Base58Decode(text.substr(1));
      break;
    default:
      return core::Fail("unsupported multibase prefix " + core::Quote(text.substr(0, 1)));
  }
  if (!bytes) return core::Fail(core::Error::Wrap("invalid cid text", bytes.error()));
  // A 34-byte sha2-256 multihash behind a prefix reads as version 0 here, which the next check
  // refuses.
  ASSIGN_OR_RETURN(Cid cid, FromBytes(*bytes));
  // The v0 binary form has no multibase text.
  if (cid.version_ == 0) return core::Fail("invalid cid version 0 in multibase text");
  return cid;
}

core::Bytes Cid::Bytes() const {
  if (version_ == 0) return hash_.bytes();
  core::Bytes out = *EncodeUvarint(version_);
  // Codecs come from a varint read or from a caller's constant below 2^63.
  core::Bytes codec = *EncodeUvarint(codec_);
  out.insert(out.end(), codec.begin(), codec.end());
  out.insert(out.end(), hash_.bytes().begin(), hash_.bytes().end());
  return out;
}

std::string Cid::ToString() const {
  if (version_ == 0) return Base58Encode(hash_.bytes());
  // A raw sha2-256 identifier has 1 + 1 + 34 = 36 bytes, hence 58 base32 characters and 59 with
  // the prefix.
  return "b" + Base32Encode(Bytes());
}

}  // namespace zelk::encoding
