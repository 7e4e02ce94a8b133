/*
 * Turns the page's JSON payload into a checked request, one member at a time, without touching the
 * network. Each reader takes the whole payload, looks up its own member and gives back a value, a
 * default or a refusal text. ReadProxyRequest runs them in a fixed order and stops at the first
 * refusal, so a payload with several faults reports just the earliest.
 */
#include "clients/desktop/src/http_proxy/proxy_request.h"

#include "clients/desktop/src/http_proxy/header_rules.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::http_proxy {
namespace {

// The member `key` when it is a string; absent otherwise (a payload of another kind has none).
const std::string* TextMember(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

core::Result<encoding::WebUrl> ReadUrl(const nlohmann::json& payload) {
  const std::string* text = TextMember(payload, "url");
  auto url = encoding::ParseWebUrl(text != nullptr ? *text : std::string());
  if (!url) return core::Fail("proxy url is invalid");
  if (url->scheme != "http" && url->scheme != "https")
    return core::Fail("proxy url must be http(s)");
  if (!url->username.empty() || !url->password.empty()) {
    return core::Fail("proxy url must not contain credentials");
  }
  if (!url->host || url->host->empty()) return core::Fail("proxy url must have a host");
  // The two tests together keep "/evmx" out: it is neither equal to "/evm" nor starts with
  // "/evm/".
  if (url->path != "/evm" && !url->path.starts_with("/evm/")) {
    return core::Fail("proxy is restricted to /evm");
  }
  return std::move(*url);
}

core::Result<std::string> ReadMethod(const nlohmann::json& payload) {
  const std::string* text = TextMember(payload, "method");
  std::string method = text != nullptr ? *text : "GET";
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (method != "GET" && method != "POST" && method != "OPTIONS") {
    return core::Fail("proxy method is not allowed");
  }
  return method;
}

core::Result<std::string> ReadBody(const nlohmann::json& payload) {
  const std::string* text = TextMember(payload, "body_base64");
  if (text == nullptr || text->empty()) return std::string();
  auto bytes = core::Base64DecodeStrict(*text);
  if (!bytes) return core::Fail("proxy body is not base64");
  // The limit applies to decoded bytes, so it can be judged only after decoding; exactly
  // kMaxRequestBody bytes still pass.
  if (bytes->size() > kMaxRequestBody) return core::Fail("proxy request is too large");
  return std::string(bytes->begin(), bytes->end());
}

core::Result<http::Header> ReadHeaders(const nlohmann::json& payload) {
  http::Header header;
  if (!payload.is_object()) return header;
  auto it = payload.find("headers");
  if (it == payload.end() || !it->is_array()) return header;
  size_t examined = 0;
  for (const nlohmann::json& member : *it) {
    // Malformed and dropped members count too: after 64 of any kind the loop ends, and a bad 65th
    // causes no error.
    if (examined++ == kMaxHeaderEntries) break;
    if (!member.is_array() || member.size() < 2 || !member[0].is_string() ||
        !member[1].is_string()) {
      continue;
    }
    std::string name(core::TrimSpace(member[0].get_ref<const std::string&>()));
    if (name.empty()) continue;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string& value = member[1].get_ref<const std::string&>();
    // Names are lower-cased first because the drop rules are asked about lower-case names.
    // Dropping comes before validation, so an over-long value is skipped even if it holds a line
    // feed, while a shorter one fails the request.
    if (DroppedRequestHeader(name) || value.size() > kMaxHeaderValue) continue;
    if (!ValidFieldName(name)) return core::Fail("invalid header name");
    if (!ValidFieldValue(value)) return core::Fail("invalid header value");
    header.Add(name, value);
  }
  return header;
}

}  // namespace

core::Result<ProxyRequest> ReadProxyRequest(const nlohmann::json& payload) {
  ProxyRequest request;
  // Keep this order: it decides which text the caller sees when several members are wrong.
  ASSIGN_OR_RETURN(request.url, ReadUrl(payload));
  ASSIGN_OR_RETURN(request.method, ReadMethod(payload));
  ASSIGN_OR_RETURN(request.body, ReadBody(payload));
  ASSIGN_OR_RETURN(request.header, ReadHeaders(payload));
  return request;
}

}  // namespace zelk::desktop::http_proxy
