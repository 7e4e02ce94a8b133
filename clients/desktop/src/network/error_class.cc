/*
 * Walks an error and its causes and reduces them to one short class. The libcurl code is looked up
 * once and consulted at several stages, with a scan of the causes' texts between the codes that
 * name a culprit and those that only say how the exchange broke. The order of the stages decides
 * the result for an error that matches more than one.
 */
#include "clients/desktop/src/network/error_class.h"

#include <curl/curl.h>

#include <string>

#include "platform/http/errors.h"

namespace zelk::desktop::network {
namespace {

// The libcurl result code among the causes, from the outside in; 0 (CURLE_OK) when none.
uint32_t CurlCodeOf(const core::Error& failure) {
  for (const core::Error* e = &failure; e != nullptr; e = e->Cause()) {
    // An error without a kind is passed over, so a libcurl code further in is still found.
    if (const core::ErrorKind* kind = e->Kind();
        kind != nullptr && kind->codespace == http::kCurlCodespace) {
      return kind->code;
    }
  }
  return CURLE_OK;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string_view ClassifyRequestError(const core::Error& failure, bool while_reading_body) {
  const uint32_t code = CurlCodeOf(failure);
  if (failure.Is(http::kClientTimeout) || code == CURLE_OPERATION_TIMEDOUT) return kTimeout;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kDns;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return kTls;
    default:
      break;
  }
  // The scan starts at the direct cause, so the text of `failure` itself is not searched. An outer
  // cause wins over an inner one, and within one text the TLS words win over the DNS words.
  for (const core::Error* e = failure.Cause(); e != nullptr; e = e->Cause()) {
    std::string text = e->Text();
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (Contains(text, "certificate") || Contains(text, "tls") || Contains(text, "ssl")) {
      return kTls;
    }
    if (Contains(text, "dns") || Contains(text, "name resolution") ||
        Contains(text, "failed to lookup address") || Contains(text, "name or service not known")) {
      return kDns;
    }
  }
  // Reached only when no text matched: with "ssl" in a cause's text, a redirect overflow has
  // already returned "tls".
  if (code == CURLE_TOO_MANY_REDIRECTS) return kHttp;
  if (while_reading_body || failure.Is(http::kResponseTooLarge) || code == CURLE_PARTIAL_FILE ||
      code == CURLE_BAD_CONTENT_ENCODING) {
    return kParse;
  }
  return kConnection;
}

}  // namespace zelk::desktop::network
