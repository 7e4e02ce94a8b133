/*
 * Pulls a lower-case host out of free-form endpoint text and decides from it whether outsiders
 * could reach the endpoint. EndpointUsable takes the cleaned host from EndpointHost, so its
 * comparisons need no case folding or bracket handling.
 */
#include "x/storage/types/peer/endpoint.h"

#include "platform/core/strconv.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/url_authority.h"
#include "platform/encoding/url_reference.h"

namespace zelk::storage {

std::string EndpointHost(std::string_view endpoint) {
  std::string_view text = core::TrimSpace(endpoint);
  if (text.empty()) return "";
  std::string host;
  if (auto authority = encoding::UrlReferenceAuthority(text)) host = encoding::AuthorityHost(*authority);
  if (host.empty()) {
    const std::string bare = "//" + std::string(text);
    if (auto authority = encoding::UrlReferenceAuthority(bare)) host = encoding::AuthorityHost(*authority);
  }
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t begin = host.find_first_not_of("[]");
  // An empty host ends here too, as does one made only of brackets.
  if (begin == std::string::npos) return "";
  size_t end = host.find_last_not_of("[]");
  return host.substr(begin, end - begin + 1);
}

bool EndpointUsable(std::string_view endpoint) {
  const std::string host = EndpointHost(endpoint);
  if (host.empty() || host == "localhost") return false;
  if (host.size() >= 10 && host.ends_with(".localhost")) return false;
  auto ip = encoding::IpAddress::Parse(host);
  if (!ip) return true;  // a host name
  return !(ip->IsLoopback() || ip->IsUnspecified() || ip->IsPrivate() || ip->IsLinkLocalUnicast() ||
           ip->IsLinkLocalMulticast());
}

}  // namespace zelk::storage
