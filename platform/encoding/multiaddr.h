// Multiaddresses: a path of (protocol, value) components.
//
// Binary form: a sequence of components, each
//   varint(protocol code) value
// where value is absent (p2p-circuit, tls, quic-v1, ws, wss), fixed (ip4: 4 bytes, ip6: 16,
// tcp and udp: a 2-byte big-endian port) or varint(length) bytes (dns, dns4, dns6, dnsaddr:
// the name; ip6zone: the zone, not empty; p2p: the peer id's multihash bytes).
// Text form: "/" name for each component, followed by "/" value where it has one: dotted
// IPv4, RFC 5952 IPv6 (an IPv4-mapped address as "::ffff:a.b.c.d"), decimal ports, names
// and zones as they are, and peer ids as base58btc of their multihash, e.g.
// "/ip4/1.2.3.4/tcp/4001/p2p/16Uiu2HAm...". Trailing slashes are ignored when reading.
//
// The error texts are those of the usual Go implementation (go-multiaddr), since peers and
// callers report them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/multiaddr_protocol.h"

namespace zelk::encoding {

struct MultiaddrComponent {
  const MultiaddrProtocol* protocol;  // points into the static table; never null
  core::Bytes value;                  // the binary value (empty when the protocol has none)

  // The value's text form ("" when the protocol has none).
  std::string ValueText() const;
  bool operator==(const MultiaddrComponent& o) const {
    return protocol->code == o.protocol->code && value == o.value;
  }
};

class Multiaddr;

// A multiaddress split before a trailing p2p component.
struct P2pSplit;

class Multiaddr {
 public:
  Multiaddr() = default;

  // Reads the text form. Errors (%q the text without trailing slashes, in Go's quoting):
  //   "failed to parse multiaddr %q: must begin with /"
  //   "failed to parse multiaddr %q: empty multiaddr"            "" and "/"
  //   "failed to parse multiaddr %q: unknown protocol %s"
  //   "failed to parse multiaddr %q: unexpected end of multiaddr" a value is missing
  //   "failed to parse multiaddr %q: invalid value %q for protocol %s: %s"
  // where the last %s is one of "failed to parse ip4 addr: %s", "failed to parse ip6 addr:
  // %s", "failed to parse port addr: %s" (the strconv.Atoi error, "greater than 65536" or
  // "negative"), "empty ip6zone", "failed to parse p2p addr: %s %s" (the id and the reason)
  // or "failed to parse p2p addr: %s has the invalid codec %d". Total on any input.
  static core::Result<Multiaddr> Parse(std::string_view text);

  // Reads the binary form; the empty byte string is the empty multiaddress. Errors: the
  // varint errors, "no protocol with code %d", "invalid value for size %d" (a value longer
  // than the bytes left, %d the bytes left), "invalid length (should be > 0)" and
  // "IPv6 zone ID contains '/': %s" for zones, "domain name %q contains a slash" for names,
  // and the multihash errors for peer ids. Total on any input.
  static core::Result<Multiaddr> FromBytes(core::ByteView data);

  const std::vector<MultiaddrComponent>& components() const { return components_; }
  bool empty() const { return components_.empty(); }

  core::Bytes Bytes() const;
  std::string ToString() const;

  // The value text of the first component of a protocol, or "protocol not found in
  // multiaddr".
  core::Result<std::string> ValueForProtocol(uint32_t code) const;
  // The first component of a protocol, or nullptr.
  const MultiaddrComponent* FirstOf(uint32_t code) const;

  // This address followed by the components of another.
  Multiaddr Encapsulate(const Multiaddr& inner) const;

  // Splits off a trailing /p2p/<id> component.
  P2pSplit SplitP2p() const;

  bool operator==(const Multiaddr&) const = default;

 private:
  std::vector<MultiaddrComponent> components_;
};

struct P2pSplit {
  Multiaddr transport;  // the address without the trailing p2p component
  // The peer id as its multihash bytes and base58 text, when there was a trailing p2p.
  std::optional<core::Bytes> peer_id;
  std::string peer_id_text;
};

}  // namespace zelk::encoding
