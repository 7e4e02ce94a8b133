// Feeds outside text and bytes to every decoder of platform/encoding: none may crash, and what
// a decoder accepts must encode and decode back to the same value; where the form is
// canonical (bech32 in lower case, minimal varints, binary multihashes and addresses) the
// encoding is the very input.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/encoding/base32.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/bech32.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/multiaddr.h"
#include "platform/encoding/multihash.h"
#include "platform/encoding/url_authority.h"
#include "platform/encoding/varint.h"

using namespace zelk;

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// saves the input that failed.
void Require(bool ok) {
  if (!ok) std::abort();
}

bool Same(core::ByteView a, core::ByteView b) { return std::ranges::equal(a, b); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: where char is signed, an input byte of 0x80 or more is
  // negative, and std::tolower is undefined for that.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void Bech32(std::string_view text) {
  if (auto d = encoding::Bech32Decode(text); d.has_value()) {
    auto again = encoding::Bech32Encode(d->hrp, d->data);
    // The input may be all capitals while the encoder writes lower case, so the comparison goes
    // through Lower.
    Require(again.has_value() && *again == Lower(text));
  }
  if (auto d = encoding::DecodeAndConvert(text); d.has_value()) {
    auto again = encoding::ConvertAndEncode(d->hrp, d->data);
    Require(again.has_value() && *again == Lower(text));
  }
}

void Base32(std::string_view text) {
  auto d = encoding::Base32Decode(text);
  if (!d.has_value()) return;
  // The input itself is not compared; what must hold is that the encoder's text decodes to the
  // same bytes and encodes to itself again.
  const std::string again = encoding::Base32Encode(*d);
  auto back = encoding::Base32Decode(again);
  Require(back.has_value() && *back == *d && encoding::Base32Encode(*back) == again);
}

void Base58(std::string_view text) {
  auto d = encoding::Base58Decode(text);
  if (!d.has_value()) return;
  // Stricter than Base32: each byte string has one base58 text, with a leading "1" for each
  // leading zero byte, so "11" must come back as "11".
  Require(encoding::Base58Encode(*d) == text);
}

void Varint(core::ByteView bytes) {
  auto v = encoding::ReadUvarint(bytes);
  if (!v.has_value()) return;
  auto again = encoding::EncodeUvarint(v->value);
  // Only the bytes the reader consumed count, so trailing input is allowed: AC 02 FF reads as 300
  // with length 2 and is compared with AC 02. An accepted overlong 80 00 would encode as 00 and
  // abort.
  Require(again.has_value() && Same(*again, bytes.first(v->length)));
}

void Multihash(core::ByteView bytes) {
  auto m = encoding::Multihash::Decode(bytes);
  if (!m.has_value()) return;
  // Compared with the whole input, so a decoder that took trailing bytes would abort here.
  Require(Same(m->bytes(), bytes));
  auto back = encoding::Multihash::Decode(m->bytes());
  Require(back.has_value() && *back == *m);
}

void Cid(core::ByteView bytes, std::string_view text) {
  if (auto c = encoding::Cid::FromBytes(bytes); c.has_value()) {
    auto back = encoding::Cid::FromBytes(c->Bytes());
    Require(back.has_value() && *back == *c);
    auto parsed = encoding::Cid::Parse(c->ToString());
    Require(parsed.has_value() && *parsed == *c);
  }
  if (auto c = encoding::Cid::Parse(text); c.has_value()) {
    auto back = encoding::Cid::Parse(c->ToString());
    Require(back.has_value() && *back == *c);
  }
}

void Ip(std::string_view text) {
  auto ip = encoding::IpAddress::Parse(text);
  if (!ip) return;
  // One address has several spellings, such as 0:0:0:0:0:0:0:1 and ::1, so values are compared,
  // not texts.
  auto back = encoding::IpAddress::Parse(ip->ToString());
  Require(back.has_value() && *back == *ip);
}

void HostPort(std::string_view text) {
  auto hp = encoding::SplitHostPort(text);
  if (!hp.has_value()) return;
  // A host holding a colon needs its brackets back: host "::1" and port "80" join as "[::1]:80",
  // since a bare "::1:80" does not show where the port starts.
  const bool bracket = hp->host.find(':') != std::string::npos;
  const std::string joined = (bracket ? "[" + hp->host + "]" : hp->host) + ":" + hp->port;
  auto back = encoding::SplitHostPort(joined);
  Require(back.has_value() && back->host == hp->host && back->port == hp->port);
}

void Multiaddr(core::ByteView bytes, std::string_view text) {
  if (auto m = encoding::Multiaddr::Parse(text); m.has_value()) {
    auto from_bytes = encoding::Multiaddr::FromBytes(m->Bytes());
    Require(from_bytes.has_value() && *from_bytes == *m);
    auto parsed = encoding::Multiaddr::Parse(m->ToString());
    Require(parsed.has_value() && *parsed == *m);
  }
  if (auto m = encoding::Multiaddr::FromBytes(bytes); m.has_value()) {
    Require(Same(m->Bytes(), bytes));
    // The empty byte string is the empty address, whose text "" the text reader refuses; an
    // empty name (a value of length 0) has no text either.
    if (m->empty()) return;
    for (const encoding::MultiaddrComponent& c : m->components()) {
      // The size test matters: a protocol that takes no value also has an empty one, yet its name
      // alone is its text, so it stays in the check.
      if (c.protocol->size == encoding::ValueSize::kVariable && c.value.empty()) return;
    }
    auto parsed = encoding::Multiaddr::Parse(m->ToString());
    Require(parsed.has_value() && *parsed == *m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each check gets the whole input, with no selector byte, so a plain sample of any format works
  // as a seed.
  Bech32(text);
  Base32(text);
  Base58(text);
  Varint(bytes);
  Multihash(bytes);
  Cid(bytes, text);
  Ip(text);
  HostPort(text);
  Multiaddr(bytes, text);
  return 0;
}
