/*
 * Builds the download URL of a value and reduces foreign URLs to forms that can be compared.
 * NormalizeGatewayUrl and ParseNodeUrl both parse with encoding::ParseWebUrl and apply the same
 * scheme and host tests. IsLocalGateway builds on ParseNodeUrl, while AuthorityKey takes a URL
 * that is already parsed.
 */
#include "clients/desktop/src/downloads/records/download_urls.h"

namespace zelk::desktop::downloads {

std::string PercentEncodeSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A signed char would make bytes from 0x80 up negative and `c >> 4` a negative index; as
    // unsigned, 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string GatewayDownloadUrl(std::string_view base, std::string_view value) {
  // `base` is joined as it stands, so it should come without a final "/", the form
  // NormalizeGatewayUrl returns.
  return std::string(base) + "/download/" + PercentEncodeSegment(value);
}

bool IsHttpScheme(const encoding::WebUrl& url) {
  return url.scheme == "http" || url.scheme == "https";
}

bool UrlHasHost(const encoding::WebUrl& url) { return url.host && !url.host->empty(); }

std::optional<std::string> NormalizeGatewayUrl(std::string_view text) {
  auto url = encoding::ParseWebUrl(text);
  if (!url || !IsHttpScheme(*url) || !UrlHasHost(*url)) return std::nullopt;
  std::string out = url->scheme + "://" + *url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

std::optional<encoding::WebUrl> ParseNodeUrl(std::string_view text) {
  auto url = encoding::ParseWebUrl(text);
  if (!url || !IsHttpScheme(*url) || !UrlHasHost(*url)) return std::nullopt;
  // Credentials refuse the whole URL here, whereas NormalizeGatewayUrl just leaves them out of its
  // result.
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  return url;
}

bool IsLocalGateway(std::string_view url) {
  auto parsed = ParseNodeUrl(url);
  if (!parsed) return false;
  // The host can be read without a test because ParseNodeUrl has already required one.
  std::string host = *parsed->host;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::optional<std::string> AuthorityKey(const encoding::WebUrl& url) {
  if (!UrlHasHost(url)) return std::nullopt;
  std::string key = *url.host;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (url.port) key += ":" + std::to_string(*url.port);
  return key;
}

}  // namespace zelk::desktop::downloads
