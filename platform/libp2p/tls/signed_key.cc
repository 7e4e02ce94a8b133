/*
 * Converts a SignedKey to and from its DER form and builds the message that the identity key
 * signs. Encoding works from the inside out, because an outer length can be written only once the
 * body is complete. Decoding peels off one layer at a time with TakeTlv, which advances the view
 * it is given, so leftover bytes show up as a view that is not empty.
 */
#include "platform/libp2p/tls/signed_key.h"


namespace zelk::libp2p::tls {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;

// Below 128 the length is one byte; above, a count byte with the top bit set precedes the
// big-endian length: 127 gives 7f, 128 gives 81 80, 256 gives 82 01 00.
void PutLength(core::Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  uint8_t be[sizeof(size_t)];
  size_t len = 0;
  // Collects the bytes lowest first; the loop below writes them out in reverse.
  for (size_t v = n; v != 0; v >>= 8) be[len++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | len));
  while (len > 0) out.push_back(be[--len]);
}

void PutTlv(core::Bytes& out, uint8_t tag, core::ByteView value) {
  out.push_back(tag);
  PutLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Reads one tag-length-value of the given tag from the front of `in`, advancing it.
core::Result<core::ByteView> TakeTlv(core::ByteView& in, uint8_t tag, std::string_view what) {
  auto fail = [](std::string_view reason) {
    return core::Fail("signed key: " + std::string(reason));
  };
  if (in.size() < 2) return fail("truncated");
  if (in[0] != tag) return fail(what);
  size_t len = in[1];
  size_t at = 2;
  if (len & 0x80) {
    const size_t count = len & 0x7f;
    // Four length bytes already allow 4 GiB, far beyond any key; 0x80 (indefinite) is not DER.
    if (count == 0 || count > 4) return fail("non-minimal length");
    if (in.size() < at + count) return fail("truncated");
    if (in[at] == 0) return fail("non-minimal length");
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | in[at + i];
    at += count;
    // A length that fits the short form must use it: 81 06 is refused, 81 80 is accepted.
    if (len < 0x80) return fail("non-minimal length");
  }
  // Here at never exceeds in.size(), so the subtraction cannot wrap, whereas adding a large len to
  // at might.
  if (in.size() - at < len) return fail("truncated");
  // A view into the caller's bytes, not a copy; DecodeSignedKey copies both fields before it
  // returns.
  core::ByteView value = in.subspan(at, len);
  in = in.subspan(at + len);
  return value;
}

}  // namespace

core::Bytes EncodeSignedKey(const SignedKey& key) {
  core::Bytes body;
  PutTlv(body, kOctetString, key.public_key);
  PutTlv(body, kOctetString, key.signature);
  core::Bytes out;
  PutTlv(out, kSequence, body);
  return out;
}

core::Result<SignedKey> DecodeSignedKey(core::ByteView der) {
  core::ByteView rest = der;
  auto body = TakeTlv(rest, kSequence, "not a sequence");
  if (!body) return core::Fail(body.error());
  if (!rest.empty()) return core::Fail("signed key: trailing bytes");
  auto pub = TakeTlv(*body, kOctetString, "not an octet string");
  if (!pub) return core::Fail(pub.error());
  auto sig = TakeTlv(*body, kOctetString, "not an octet string");
  if (!sig) return core::Fail(sig.error());
  if (!body->empty()) return core::Fail("signed key: trailing bytes");
  return SignedKey{core::Bytes(pub->begin(), pub->end()), core::Bytes(sig->begin(), sig->end())};
}

core::Bytes SignedKeyMessage(core::ByteView spki) {
  core::Bytes out(kSignaturePrefix.begin(), kSignaturePrefix.end());
  out.insert(out.end(), spki.begin(), spki.end());
  return out;
}

}  // namespace zelk::libp2p::tls
