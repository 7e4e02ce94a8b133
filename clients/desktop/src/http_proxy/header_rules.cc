/*
 * Sorts header fields by fixed name lists and byte ranges. For requests, one predicate matches a
 * name against a drop list and two others check the bytes of a name and of a value. For responses,
 * a single pass lowers each name, tests name and value, and collects the pairs that survive. No
 * state is kept between calls, so they need no order or lock.
 */
#include "clients/desktop/src/http_proxy/header_rules.h"

#include <array>

namespace zelk::desktop::http_proxy {
namespace {

// Only ASCII letters change, whatever the locale; other bytes are copied as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The match is case-sensitive, so the caller must lower the name first: "cookie" is dropped, while
// "Cookie" would return false.
bool DroppedRequestHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kDropped = {"host",
                                                                "origin",
                                                                "referer",
                                                                "connection",
                                                                "keep-alive",
                                                                "te",
                                                                "trailer",
                                                                "upgrade",
                                                                "transfer-encoding",
                                                                "content-length",
                                                                "accept-encoding",
                                                                "proxy-authenticate",
                                                                "proxy-authorization",
                                                                "cookie",
                                                                "authorization"};
  for (std::string_view d : kDropped) {
    if (name == d) return true;
  }
  // The prefix covers a whole family, such as "sec-fetch-mode", without listing it.
  return name.starts_with("sec-");
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Space, colon and bytes from 0x80 up are in neither set, so one of them refuses the whole
    // name.
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool ValidFieldValue(std::string_view value) {
  for (char ch : value) {
    // Without the cast, a byte such as 0xE9 would be negative where char is signed and would count
    // as a control byte. Bytes from 0x80 up pass here, and so does an empty value.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> FilterProxyResponseHeaders(
    const http::Header& header) {
  static constexpr std::array<std::string_view, 7> kDropped = {"connection",
                                                               "keep-alive",
                                                               "set-cookie",
                                                               "content-length",
                                                               "content-encoding",
                                                               "transfer-encoding",
                                                               "access-control-allow-origin"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : header.Fields()) {
    std::string lower = Lower(name);
    bool dropped = false;
    for (std::string_view d : kDropped) dropped |= lower == d;
    for (char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      // Stricter than ValidFieldValue: bytes from 0x80 up drop the field too, so the pairs
      // ProxyEvm puts into its JSON answer have plain ASCII values.
      dropped |= c != '\t' && (c < 0x20 || c > 0x7E);
    }
    if (!dropped) out.emplace_back(std::move(lower), value);
  }
  return out;
}

}  // namespace zelk::desktop::http_proxy
