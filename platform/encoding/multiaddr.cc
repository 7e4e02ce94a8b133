/*
 * Converts multiaddresses between text, binary and a list of components, each pairing a protocol
 * table entry with the value's binary bytes. Both readers look up a protocol, let its size class
 * decide whether a value follows, and stop at the first error. Values read from text are converted
 * by ValueFromText, values read from bytes are checked by ValidateValue. The writers and ValueText
 * check nothing again: they index and copy on the strength of what the readers established, so a
 * rule relaxed in a reader must be matched there.
 */
#include "platform/encoding/multiaddr.h"

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/multihash.h"
#include "platform/encoding/varint.h"

namespace zelk::encoding {
namespace {

bool IsName(uint32_t code) {
  return code == kProtoDns || code == kProtoDns4 || code == kProtoDns6 || code == kProtoDnsaddr;
}

// strconv.Atoi followed by the port range check.
core::Result<core::Bytes> PortFromText(std::string_view s) {
  const std::string atoi_prefix = "failed to parse port addr: strconv.Atoi: parsing " +
                                  core::Quote(s) + ": ";
  std::string_view digits = s;
  bool negative = false;
  // One sign is accepted, as Atoi does; a sign with nothing after it falls into the empty check
  // below.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return core::Fail(atoi_prefix + "invalid syntax");
  uint64_t value = 0;
  bool out_of_range = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return core::Fail(atoi_prefix + "invalid syntax");
    // Past this test value is at most 922337203685477580, so value * 10 + 9 still fits in 64 bits
    // and the multiplication cannot wrap.
    if (value > (uint64_t{1} << 63) / 10) {
      out_of_range = true;
    } else {
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  // The limits are those of a signed 64-bit integer, whose negative side reaches one further.
  // "9223372036854775808" is out of range here, while the same digits after a minus sign get past
  // and are refused as negative. "-0" passes both checks and reads as port 0.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (out_of_range || value > limit) return core::Fail(atoi_prefix + "value out of range");
  // Go would wrap a negative number into 16 bits ("-1" as port 65535); it is refused.
  if (negative && value != 0) return core::Fail("failed to parse port addr: negative");
  if (value >= 65536) return core::Fail("failed to parse port addr: greater than 65536");
  // Big-endian: 4001 is 0x0fa1 and becomes the bytes 0f a1.
  return core::Bytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Accepts a peer id either as a base58 multihash or as a CID and returns the bare multihash bytes
// for both, so the two spellings of one id give equal components.
core::Result<core::Bytes> PeerIdFromText(std::string_view s) {
  const std::string prefix = "failed to parse p2p addr: " + std::string(s) + " ";
  // A sha2-256 multihash of 32 bytes starts with "Qm" in base58, and an identity multihash starts
  // with a zero byte, which base58 writes as "1". Other texts are taken as CIDs.
  if (s.starts_with("Qm") || s.starts_with("1")) {
    auto bytes = Base58Decode(s);
    if (!bytes) return core::Fail(prefix + bytes.error().Text());
    auto mh = Multihash::Decode(*bytes);
    if (!mh) return core::Fail(prefix + mh.error().Text());
    return std::move(*bytes);
  }
  auto cid = Cid::Parse(s);
  if (!cid) return core::Fail(prefix + cid.error().Text());
  if (cid->codec() != kCodecLibp2pKey) {
    return core::Fail("failed to parse p2p addr: " + std::string(s) + " has the invalid codec " +
                      std::to_string(cid->codec()));
  }
  return cid->hash().bytes();
}

core::Result<core::Bytes> ValueFromText(const MultiaddrProtocol& p, std::string_view s) {
  switch (p.code) {
    case kProtoIp4: {
      auto ip = IpAddress::Parse(s);
      if (!ip || !ip->Is4()) return core::Fail("failed to parse ip4 addr: " + std::string(s));
      const auto v4 = *ip->To4();
      return core::Bytes(v4.begin(), v4.end());
    }
    case kProtoIp6: {
      // An IPv4-mapped address is kept as all 16 bytes; ValueText restores its "::ffff:" form.
      auto ip = IpAddress::Parse(s);
      if (!ip) return core::Fail("failed to parse ip6 addr: " + std::string(s));
      return core::Bytes(ip->bytes16().begin(), ip->bytes16().end());
    }
    case kProtoTcp:
    case kProtoUdp:
      return PortFromText(s);
    case kProtoIp6Zone:
      if (s.empty()) return core::Fail("empty ip6zone");
      return core::ToBytes(s);
    case kProtoDns:
    case kProtoDns4:
    case kProtoDns6:
    case kProtoDnsaddr:
      // An empty name has no text form ("/dns//tcp/1" reads as a name of "tcp").
      if (s.empty()) return core::Fail("empty domain name");
      return core::ToBytes(s);
    case kProtoP2p:
      return PeerIdFromText(s);
    default:
      // Parse does not get here with the present table, since every protocol that has a value has
      // its own case. A new one added without a case would have its text stored unconverted.
      return core::ToBytes(s);
  }
}

// Checks a value read from the binary form.
core::Status ValidateValue(const MultiaddrProtocol& p, core::ByteView value) {
  // Fixed-size values need no check here, because FromBytes cuts them to the length in the table.
  if (p.code == kProtoIp6Zone) {
    if (value.empty()) return core::Fail("invalid length (should be > 0)");
    // The text form separates parts with '/', so a value holding one would read back as further
    // components. Parse cannot produce such a value, as it splits on '/' first.
    if (core::AsText(value).find('/') != std::string_view::npos) {
      return core::Fail("IPv6 zone ID contains '/': " + std::string(core::AsText(value)));
    }
  } else if (IsName(p.code)) {
    if (value.empty()) return core::Fail("empty domain name");
    if (core::AsText(value).find('/') != std::string_view::npos) {
      return core::Fail("domain name " + core::Quote(core::AsText(value)) + " contains a slash");
    }
  } else if (p.code == kProtoP2p) {
    RETURN_IF_ERROR(Multihash::Decode(value));
  }
  return {};
}

}  // namespace

std::string MultiaddrComponent::ValueText() const {
  // The fixed-size cases index value directly and rely on it having the length given in the
  // protocol table.
  switch (protocol->code) {
    case kProtoIp4:
      return std::to_string(value[0]) + "." + std::to_string(value[1]) + "." +
             std::to_string(value[2]) + "." + std::to_string(value[3]);
    case kProtoIp6: {
      std::array<uint8_t, 16> b{};
      std::copy(value.begin(), value.end(), b.begin());
      const IpAddress ip = IpAddress::FromV16(b);
      // Without the prefix a mapped address would appear as plain dotted IPv4 under the ip6
      // protocol.
      if (ip.Is4()) return "::ffff:" + ip.ToString();
      return ip.ToString();
    }
    case kProtoTcp:
    case kProtoUdp:
      return std::to_string((unsigned{value[0]} << 8) | value[1]);
    case kProtoP2p:
      return Base58Encode(value);
    default:
      return std::string(core::AsText(value));
  }
}

core::Result<Multiaddr> Multiaddr::Parse(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Built after the trimming above, so errors quote the text without its trailing slashes.
  const std::string fail = "failed to parse multiaddr " + core::Quote(text) + ": ";
  if (!text.empty() && text[0] != '/') return core::Fail(fail + "must begin with /");
  std::vector<std::string_view> parts;
  for (size_t pos = 1; pos <= text.size();) {
    size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    parts.push_back(text.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (parts.empty()) return core::Fail(fail + "empty multiaddr");
  Multiaddr out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const MultiaddrProtocol* p = ProtocolByName(parts[i]);
    if (p == nullptr) return core::Fail(fail + "unknown protocol " + std::string(parts[i]));
    if (p->size == ValueSize::kNone) {
      out.components_.push_back({p, {}});
      continue;
    }
    if (++i >= parts.size()) return core::Fail(fail + "unexpected end of multiaddr");
    auto value = ValueFromText(*p, parts[i]);
    if (!value) {
      return core::Fail(core::Error::Wrap(
          fail + "invalid value " + core::Quote(parts[i]) + " for protocol " + std::string(p->name),
          value.error()));
    }
    out.components_.push_back({p, std::move(*value)});
  }
  return out;
}

core::Result<Multiaddr> Multiaddr::FromBytes(core::ByteView data) {
  Multiaddr out;
  while (!data.empty()) {
    ASSIGN_OR_RETURN(Uvarint code, ReadUvarint(data));
    data = data.subspan(code.length);
    const MultiaddrProtocol* p = ProtocolByCode(code.value);
    if (p == nullptr) return core::Fail("no protocol with code " + std::to_string(code.value));
    // Stays 0 for a protocol without a value, which then takes an empty slice below.
    uint64_t size = 0;
    if (p->size == ValueSize::kFixed) {
      size = p->fixed_bytes;
    } else if (p->size == ValueSize::kVariable) {
      ASSIGN_OR_RETURN(Uvarint length, ReadUvarint(data));
      data = data.subspan(length.length);
      size = length.value;
    }
    // Compared as 64 bits before the casts to size_t below, so a huge declared length is refused
    // rather than narrowed.
    if (size > data.size()) return core::Fail("invalid value for size " + std::to_string(data.size()));
    const core::ByteView value = data.subspan(0, static_cast<size_t>(size));
    RETURN_IF_ERROR(ValidateValue(*p, value));
    out.components_.push_back({p, core::Bytes(value.begin(), value.end())});
    data = data.subspan(static_cast<size_t>(size));
  }
  return out;
}

core::Bytes Multiaddr::Bytes() const {
  core::Bytes out;
  for (const auto& c : components_) {
    AppendUvarint(out, c.protocol->code);
    // Only variable values carry a length; FromBytes takes the others' lengths from the table, so
    // writing one here would break the round trip.
    if (c.protocol->size == ValueSize::kVariable) {
      // A value length above 4 GiB cannot come from a parser.
      AppendUvarint(out, static_cast<uint32_t>(c.value.size()));
    }
    out.insert(out.end(), c.value.begin(), c.value.end());
  }
  return out;
}

std::string Multiaddr::ToString() const {
  std::string out;
  for (const auto& c : components_) {
    out += "/";
    out += c.protocol->name;
    if (c.protocol->size != ValueSize::kNone) {
      out += "/";
      out += c.ValueText();
    }
  }
  return out;
}

// The pointer refers into components_ and is valid only while this address lives and its list is
// unchanged.
const MultiaddrComponent* Multiaddr::FirstOf(uint32_t code) const {
  for (const auto& c : components_) {
    if (c.protocol->code == code) return &c;
  }
  return nullptr;
}

// A protocol that is present but has no value, such as tls, succeeds with an empty string; only an
// absent one is an error.
core::Result<std::string> Multiaddr::ValueForProtocol(uint32_t code) const {
  const MultiaddrComponent* c = FirstOf(code);
  if (c == nullptr) return core::Fail("protocol not found in multiaddr");
  return c->ValueText();
}

// Joins the lists as they are, without removing duplicates or checking that the sequence makes
// sense.
Multiaddr Multiaddr::Encapsulate(const Multiaddr& inner) const {
  Multiaddr out = *this;
  out.components_.insert(out.components_.end(), inner.components_.begin(),
                         inner.components_.end());
  return out;
}

P2pSplit Multiaddr::SplitP2p() const {
  P2pSplit out;
  out.transport = *this;
  // Only the last component counts. An address ending in /p2p/<id>/p2p-circuit keeps everything in
  // transport and leaves peer_id unset.
  if (!components_.empty() && components_.back().protocol->code == kProtoP2p) {
    out.peer_id = components_.back().value;
    out.peer_id_text = components_.back().ValueText();
    out.transport.components_.pop_back();
  }
  return out;
}

}  // namespace zelk::encoding
