/*
 * Parses an absolute URL text into percent-encoded parts and joins such parts back into one
 * string. ParseWebUrl cleans the text, takes the scheme off the front and the fragment off the
 * back, separates authority, path and query, then splits the authority into userinfo, host and
 * port. Whether the scheme is special is settled early, because that choice selects the
 * separators, host rules and encode sets of the later steps. ParseHost and ParsePath turn their
 * slices into the stored forms, which Serialize then joins without encoding again. A part that is
 * refused makes the whole parse return nullopt.
 */
#include "platform/encoding/web_url.h"

#include <array>
#include <vector>

#include "platform/encoding/ip_address.h"

namespace zelk::encoding {
namespace {

// Names the part of the URL being written; InSet maps each value to the characters that must be
// escaped there.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Control bytes, 0x7F and non-ASCII bytes are escaped in every part, so the switch only decides
// about printable ASCII. No set contains "%", which is why an escape already in the input passes
// through unchanged instead of becoming "%25".
bool InSet(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto one_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return one_of(" \"<>`");
    case EncodeSet::kQuery:
      return one_of(" \"#<>");
    case EncodeSet::kSpecialQuery:
      // Differs from the plain query set only by the apostrophe.
      return one_of(" \"#<>'");
    case EncodeSet::kPath:
      return one_of(" \"#<>?`{}");
    case EncodeSet::kUserinfo:
      return one_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the bytes C3 A9
// give "%C3%A9". Appends to out and leaves what it already holds.
void AppendEncoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (InSet(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

// Gives -1 for a character that is no hexadecimal digit; both PercentDecode and ParseIpv4Number
// test for it before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass and copies a malformed or cut-off escape as it stands. "%2541" becomes
// "%41" and is not decoded again; ParseHost then refuses the "%" that is left.
std::string PercentDecode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool IsSpecialScheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
std::optional<uint64_t> ParseIpv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The size tests keep a lone "0" decimal. "010" is octal 8, "0x10" is 16, and "08" fails because
  // 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Reached with nothing left only after a bare "0x" or "0X", which counts as zero. A part that
  // was empty from the start has failed above.
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int d = HexValue(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull * 256) return value;  // already too large; stop growing
  }
  return value;
}

// The result has at least one part, even for empty input, so callers may use back() without a
// check. A trailing dot yields a final empty part: "a.b." gives "a", "b" and "". The views point
// into s and must not outlive it.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be read as an IPv4 address, looking at its last part after one
// trailing dot is ignored.
bool EndsInNumber(std::string_view domain) {
  std::vector<std::string_view> parts = SplitDots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits &= IsDigit(c);
    if (digits) return true;
  }
  return ParseIpv4Number(last).has_value();
}

// The serialised IPv4 address of a domain that ends in a number; nullopt on failure.
std::optional<std::string> ParseIpv4(std::string_view domain) {
  std::vector<std::string_view> parts = SplitDots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ParseIpv4Number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last stands for exactly one byte of the address.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes that the earlier ones leave over, so its limit depends on the
  // count: 2^32 for one number, 2^8 for four. For "1.2.3" the limit is 2^16, and the sum 3 + (1 <<
  // 24) + (2 << 16) gives 1.2.0.3.
  const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Used directly for hosts of non-special URLs. "%" is absent here because those hosts are not
// decoded and may keep their escapes.
bool ForbiddenHostCodePoint(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

// Applied after percent-decoding, so a "%" found here is a leftover from a malformed or doubled
// escape.
bool ForbiddenDomainCodePoint(unsigned char c) {
  return ForbiddenHostCodePoint(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Takes the text between the brackets and puts the brackets back around the rewritten address. A
// "%", as in a zone suffix, is refused before the address parser sees it.
std::optional<std::string> ParseIpv6(std::string_view inside) {
  if (inside.find('%') != std::string_view::npos) return std::nullopt;
  auto ip = IpAddress::Parse(inside);
  if (!ip) return std::nullopt;
  return "[" + Ip6Text(ip->bytes16()) + "]";
}

// The host parser; `special` selects domain processing, else the opaque-host rules.
std::optional<std::string> ParseHost(std::string_view input, bool special) {
  if (input.starts_with("[")) {
    if (!input.ends_with("]") || input.size() < 2) return std::nullopt;
    return ParseIpv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (ForbiddenHostCodePoint(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    AppendEncoded(out, input, EncodeSet::kC0);
    return out;
  }
  // Decoding comes before the checks so that an escaped delimiter is caught: "a%2Fb" becomes "a/b"
  // and is refused. It can also leave nothing, hence the test for empty afterwards.
  std::string domain = PercentDecode(input);
  if (domain.empty()) return std::nullopt;
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || ForbiddenDomainCodePoint(u)) return std::nullopt;
    c = Lower(c);
  }
  // Needs the decoded text, since escaped digits count as digits too. From here there is no way
  // back to a domain: if ParseIpv4 fails, the host fails.
  if (EndsInNumber(domain)) return ParseIpv4(domain);
  return domain;
}

// Path segments are compared undecoded, so the escaped spellings of a dot have to be listed.
bool IsSingleDot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// The longest accepted spelling, "%2e%2e", has six characters; the length test avoids copying long
// segments that cannot match.
bool IsDoubleDot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower;
  for (char c : s) lower.push_back(Lower(c));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool IsWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path state for a path that starts after the authority (or at the start of a
// non-special URL's path), returning the serialised path.
std::string ParsePath(std::string_view input, bool special, bool file) {
  std::vector<std::string> segments;
  size_t i = 0;
  if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) i = 1;
  // Tells an empty path that must still become "/" (special URLs) from one that stays empty
  // (non-special URLs).
  const bool rooted = special || (!input.empty() && input[0] == '/');
  for (;;) {
    size_t end = i;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    std::string_view raw = input.substr(i, end - i);
    const bool last = end >= input.size();
    if (IsDoubleDot(raw)) {
      // ".." at the top has nothing to remove and is ignored. In a file URL a drive letter
      // standing alone is kept as well: "/C:/../x" gives "/C:/x".
      if (!segments.empty() &&
          !(file && segments.size() == 1 && IsWindowsDriveLetter(segments[0]))) {
        segments.pop_back();
      }
      // A dot segment at the end leaves an empty segment, so the result ends in a slash: "/a/b/.."
      // drops b and gives "/a/". In the middle it adds nothing.
      if (last) segments.emplace_back();
    } else if (IsSingleDot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      AppendEncoded(seg, raw, EncodeSet::kPath);
      segments.push_back(std::move(seg));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  if (!rooted && segments.size() == 1 && segments[0].empty()) return out;
  for (const std::string& s : segments) {
    out.push_back('/');
    out += s;
  }
  if (out.empty() && special) out = "/";
  return out;
}

}  // namespace

// "file" is special too but has no default port, so it gets nullopt like an unknown scheme.
std::optional<uint16_t> DefaultPortOf(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool WebUrl::IsSpecial() const { return IsSpecialScheme(scheme); }

std::optional<uint16_t> WebUrl::PortOrDefault() const {
  // An absent port may mean that the text named the default one, since ParseWebUrl drops it; the
  // table then gives the same number back.
  if (port) return port;
  return DefaultPortOf(scheme);
}

// A missing host and an empty host both give an empty string; callers that must tell them apart
// look at host itself.
std::string WebUrl::BareHost() const {
  if (!host) return {};
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    return host->substr(1, host->size() - 2);
  }
  return *host;
}

std::string WebUrl::Serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a user name is still written, as ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.starts_with("//")) {
    // Without a host, a path starting with "//" would be read back as an authority. The "/." in
    // front prevents that, and ParsePath drops it again on the next parse.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WebUrl> ParseWebUrl(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    // Runs before any splitting, so a line break inside the scheme or the host cannot hide a
    // delimiter. The views below point into input, not into the caller's text.
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view in = input;

  WebUrl url;
  if (in.empty() || !IsAlpha(in[0])) return std::nullopt;
  // Starts at 1 because the first character has just been checked to be a letter. A relative text
  // such as "a/b" stops at the slash, finds no colon and fails.
  size_t colon = 1;
  while (colon < in.size() && (IsAlpha(in[colon]) || IsDigit(in[colon]) || in[colon] == '+' ||
                               in[colon] == '-' || in[colon] == '.')) {
    ++colon;
  }
  if (colon >= in.size() || in[colon] != ':') return std::nullopt;
  for (char c : in.substr(0, colon)) url.scheme.push_back(Lower(c));
  std::string_view rest = in.substr(colon + 1);

  // Fragment and query come off first: neither can hold the other's delimiter before it.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment.emplace();
    AppendEncoded(*url.fragment, rest.substr(hash + 1), EncodeSet::kFragment);
    rest = rest.substr(0, hash);
  }
  const bool special = url.IsSpecial();
  auto take_query = [&](std::string_view& part) {
    if (size_t q = part.find('?'); q != std::string_view::npos) {
      // Created before anything is appended, so a bare "?" leaves a query that is present but
      // empty, and Serialize writes the "?" back.
      url.query.emplace();
      AppendEncoded(*url.query, part.substr(q + 1),
                    special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
      part = part.substr(0, q);
    }
  };

  const bool file = url.scheme == "file";
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view authority;
  std::string_view path_text;
  bool has_authority = false;
  if (special && !file) {
    size_t i = 0;
    while (i < rest.size() && is_slash(rest[i])) ++i;
    rest = rest.substr(i);
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    authority = rest.substr(0, end);
    path_text = rest.substr(end);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest = rest.substr(2);
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    authority = rest.substr(0, end);
    path_text = rest.substr(end);
    has_authority = true;
  } else {
    path_text = rest;
  }
  // Comes after the authority split, because the query may follow the host directly: "ws:h?a"
  // leaves "?a" here, which gives the query "a" and an empty path that ParsePath turns into "/".
  take_query(path_text);

  if (has_authority) {
    // The last "@" ends the userinfo; earlier ones belong to it and are written as "%40".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (file) return std::nullopt;
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      // Only the first colon separates, so "a:b:c" gives user name "a" and password "b%3Ac".
      // Without a colon, substr takes the whole text as the user name.
      size_t sep = userinfo.find(':');
      AppendEncoded(url.username, userinfo.substr(0, sep), EncodeSet::kUserinfo);
      if (sep != std::string_view::npos) {
        AppendEncoded(url.password, userinfo.substr(sep + 1), EncodeSet::kUserinfo);
      }
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits into "[::1]" and
    // "8080".
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        has_port = true;
        break;
      }
    }
    if (file) {
      if (has_port) return std::nullopt;
      if (host_text.empty() || host_text == "localhost") {
        url.host = "";
      } else {
        auto host = ParseHost(host_text, true);
        if (!host) return std::nullopt;
        // Compared again after parsing, which catches other spellings such as "LOCALHOST".
        url.host = *host == "localhost" ? "" : *host;
      }
    } else {
      if (host_text.empty()) {
        // A non-special URL may have an empty host, but not together with a port colon or a
        // non-empty user name or password.
        if (special || has_port || !url.username.empty() || !url.password.empty()) {
          return std::nullopt;
        }
        url.host = "";
      } else {
        auto host = ParseHost(host_text, special);
        if (!host) return std::nullopt;
        url.host = *host;
      }
      // A colon with nothing after it is accepted and means no port.
      if (has_port && !port_text.empty()) {
        uint32_t port = 0;
        for (char c : port_text) {
          if (!IsDigit(c)) return std::nullopt;
          port = port * 10 + static_cast<uint32_t>(c - '0');
          // Checked after every digit, so port never exceeds 655359 and cannot overflow, however
          // long the text. Leading zeros are harmless: "0080" is 80.
          if (port > 65535) return std::nullopt;
        }
        // A scheme without a default compares nullopt with the number, which is unequal, so its
        // port is kept.
        if (DefaultPortOf(url.scheme) != port) url.port = static_cast<uint16_t>(port);
      }
    }
    url.path = ParsePath(path_text, special, file);
    return url;
  }

  if (file) {
    // Reached for "file:/x" and "file:x". Both get an empty host, so Serialize writes them with
    // "//", and both give the path "/x".
    url.host = "";
    url.path = ParsePath(path_text, true, true);
    return url;
  }
  if (!path_text.empty() && path_text[0] == '/') {
    // The host stays absent, but dot segments are still resolved.
    url.path = ParsePath(path_text, false, false);
    return url;
  }
  // The rest is kept as one piece: slashes and dot segments in it have no meaning, so "x:a/../b"
  // keeps its path "a/../b".
  url.opaque_path = true;
  AppendEncoded(url.path, path_text, EncodeSet::kC0);
  return url;
}

}  // namespace zelk::encoding
