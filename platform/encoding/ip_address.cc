#include "platform/encoding/ip_address.h"

#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::encoding {
namespace {

constexpr std::array<uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Reads exactly four parts and needs the whole text used up, so "1.2.3" and "1.2.3.4.5" are both
// refused.
std::optional<std::array<uint8_t, 4>> ParseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit is then found where a
    // "." or the end must be, and the text fails.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    if (digits > 1 && s[start] == '0') return std::nullopt;  // leading zeros are refused
    out[part] = static_cast<uint8_t>(value);
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

// Fills ip from the left, two bytes per group, and notes where "::" stood. Only at the end, when
// the number of groups is known, are the groups after it moved to the right end.
std::optional<std::array<uint8_t, 16>> ParseV6(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte index of "::"
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    // The text "::" alone is the all-zero address.
    if (s.empty()) return ip;
  }
  while (i < 16) {
    // One group of hex digits.
    size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && n < 4 && core::HexDigitValue(s[n]) >= 0) {
      value = value * 16 + static_cast<unsigned>(core::HexDigitValue(s[n]));
      ++n;
    }
    if (n == 0) return std::nullopt;
    if (n < s.size() && core::HexDigitValue(s[n]) >= 0) return std::nullopt;  // more than 4 digits
    // The digits before the "." were read as hex, but s has not moved past them, so ParseV4 reads
    // them again as decimal.
    if (n < s.size() && s[n] == '.') {
      // An embedded IPv4 address ends the text and fills 4 bytes.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = ParseV4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<uint8_t>(value >> 8);
    ip[i + 1] = static_cast<uint8_t>(value);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // A group must be followed by ":" and something more, so "1:" fails here. The size test also
    // makes s[0] valid after the prefix is removed.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;  // a second "::"
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      // A "::" may end the text, as in "fe80::".
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const size_t n = 16 - i;
    // For "1::2", i is 4 and ellipsis is 2, so n is 12: bytes 2 and 3 move to 14 and 15, and bytes
    // 2 to 13 become zero. Copying from the end down keeps overlapping bytes from being
    // overwritten before they are moved.
    for (int j = static_cast<int>(i) - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (size_t j = static_cast<size_t>(ellipsis); j < static_cast<size_t>(ellipsis) + n; ++j) {
      ip[j] = 0;
    }
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

}  // namespace

// Text with neither character, the empty text among them, is no address.
std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // The first "." or ":" decides the family.
  for (char c : text) {
    if (c == '.') {
      if (auto v4 = ParseV4(text)) return FromV4(*v4);
      return std::nullopt;
    }
    if (c == ':') {
      if (auto v6 = ParseV6(text)) return IpAddress(*v6);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

core::Result<IpAddress> IpAddress::ParseOrError(std::string_view text) {
  if (auto ip = Parse(text)) return *ip;
  return core::Fail("invalid IP address " + core::Quote(text));
}

IpAddress IpAddress::FromV4(const std::array<uint8_t, 4>& b) {
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 12; ++i) out[i] = kV4InV6Prefix[i];
  for (size_t i = 0; i < 4; ++i) out[12 + i] = b[i];
  return IpAddress(out);
}

bool IpAddress::Is4() const {
  for (size_t i = 0; i < 12; ++i) {
    if (bytes_[i] != kV4InV6Prefix[i]) return false;
  }
  return true;
}

std::optional<std::array<uint8_t, 4>> IpAddress::To4() const {
  if (!Is4()) return std::nullopt;
  return std::array<uint8_t, 4>{bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

bool IpAddress::IsLoopback() const {
  if (auto v4 = To4()) return (*v4)[0] == 127;
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  return bytes_ == one;
}

bool IpAddress::IsUnspecified() const {
  if (auto v4 = To4()) return *v4 == std::array<uint8_t, 4>{0, 0, 0, 0};
  return bytes_ == std::array<uint8_t, 16>{};
}

bool IpAddress::IsPrivate() const {
  if (auto v4 = To4()) {
    const auto& a = *v4;
    // The mask keeps the top 4 bits of the second byte, so 172.16 to 172.31 match and 172.32 does
    // not.
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
  }
  // Ignoring the lowest bit accepts both 0xfc and 0xfd as first byte.
  return (bytes_[0] & 0xfe) == 0xfc;
}

bool IpAddress::IsLinkLocalUnicast() const {
  if (auto v4 = To4()) return (*v4)[0] == 169 && (*v4)[1] == 254;
  // The top 2 bits of the second byte must be 10, which covers fe80 to febf.
  return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool IpAddress::IsLinkLocalMulticast() const {
  if (auto v4 = To4()) return (*v4)[0] == 224 && (*v4)[1] == 0 && (*v4)[2] == 0;
  // The low 4 bits are the scope, 2 being link-local; the high 4 are flags and are ignored.
  return bytes_[0] == 0xff && (bytes_[1] & 0x0f) == 0x02;
}

bool IpAddress::IsMulticast() const {
  if (auto v4 = To4()) return ((*v4)[0] & 0xf0) == 0xe0;
  return bytes_[0] == 0xff;
}

std::string Ip6Text(const std::array<uint8_t, 16>& b) {
  // The longest run of zero groups, at least two long; the first on a tie.
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (b[2 * g] != 0 || b[2 * g + 1] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < 8 && b[2 * end] == 0 && b[2 * end + 1] == 0) ++end;
    // The strict comparison keeps the earlier of two equal runs, and a single zero group is left
    // to print as "0".
    if (end - g > best_len && end - g >= 2) {
      best_start = g;
      best_len = end - g;
    }
    g = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      // The loop's own increment takes the last step, so the whole run is skipped.
      g += best_len - 1;
      continue;
    }
    // After "::" no further colon is needed: 2001:db8:0:0:0:0:0:1 becomes "2001:db8::1".
    if (!out.empty() && out.back() != ':') out.push_back(':');
    const unsigned v = (unsigned{b[2 * g]} << 8) | b[2 * g + 1];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xf;
      // Skips leading zeros but writes the last digit in any case, so 0x0db8 gives "db8" and a
      // zero group "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
  }
  return out;
}

std::string IpAddress::ToString() const {
  if (auto v4 = To4()) {
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." +
           std::to_string((*v4)[2]) + "." + std::to_string((*v4)[3]);
  }
  return Ip6Text(bytes_);
}

}  // namespace zelk::encoding
