// IP address literals and their classes, with the semantics of Go's net.IP: an address is
// held in its 16-byte form, an IPv4 address as the IPv4-mapped IPv6 address ::ffff:a.b.c.d,
// and every class test judges an IPv4-mapped address as its IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::encoding {

class IpAddress {
 public:
  // Reads an IPv4 literal (four decimal numbers 0..255 joined by ".", no leading zeros) or
  // an IPv6 literal (RFC 4291 text: up to eight groups of 1-4 hex digits, one "::", an
  // optional dotted IPv4 tail), with no zone and no brackets; nullopt otherwise.
  static std::optional<IpAddress> Parse(std::string_view text);
  // As Parse, failing with "invalid IP address %q".
  static core::Result<IpAddress> ParseOrError(std::string_view text);

  static IpAddress FromV4(const std::array<uint8_t, 4>& b);
  static IpAddress FromV16(const std::array<uint8_t, 16>& b) { return IpAddress(b); }

  // The 16-byte form.
  const std::array<uint8_t, 16>& bytes16() const { return bytes_; }
  // True for an IPv4 address, including one written in the IPv4-mapped IPv6 form.
  bool Is4() const;
  // The 4 bytes of an IPv4 (or IPv4-mapped) address.
  std::optional<std::array<uint8_t, 4>> To4() const;

  bool IsLoopback() const;          // 127.0.0.0/8, ::1
  bool IsUnspecified() const;       // 0.0.0.0, ::
  bool IsPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;  // 169.254/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0/24, ff02::/16 (ffx2:: of any flags x)
  bool IsMulticast() const;         // 224/4, ff00::/8

  // Go's String(): dotted decimal for IPv4 (and IPv4-mapped) addresses, otherwise the
  // canonical RFC 5952 text (lower case, longest run of two or more zero groups as "::",
  // the first such run on a tie).
  std::string ToString() const;

  bool operator==(const IpAddress&) const = default;

 private:
  explicit IpAddress(const std::array<uint8_t, 16>& b) : bytes_(b) {}
  std::array<uint8_t, 16> bytes_;
};

// RFC 5952 text of 16 bytes, without the IPv4 shortcut of IpAddress::ToString.
std::string Ip6Text(const std::array<uint8_t, 16>& b);

}  // namespace zelk::encoding
