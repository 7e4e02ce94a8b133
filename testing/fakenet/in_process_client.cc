/*
 * Serves HTTP requests by direct calls into FakeNet::Handle. A request's URL is matched against
 * the three base URLs, what follows the base becomes the target, and the reply's status, fields
 * and body are copied into an http::Response. A URL that matches no base ends in a transport
 * error.
 */
#include "testing/fakenet/in_process_client.h"

#include <unistd.h>

#include <string>

#include "platform/http/errors.h"

namespace zelk::fakenet {

core::Result<http::Response> InProcessClient::Do(const http::Request& request,
                                                 const http::CancelToken& cancel) {
  // The token is consulted once, before any handler runs; a cancellation after this point does not
  // stop the call.
  if (auto err = cancel.Err()) return core::Fail(http::UrlError(request.method, request.url, *err));
  struct Base {
    std::string_view url;
    Service service;
  };
  for (const Base& b : {Base{kInProcessGatewayUrl, Service::kGateway},
                        Base{kInProcessChainRpcUrl, Service::kChainRpc},
                        Base{kInProcessEvmRpcUrl, Service::kEvmRpc}}) {
    std::string_view url = request.url;
    if (!url.starts_with(b.url)) continue;
    std::string_view rest = url.substr(b.url.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?') continue;
    // A target starts with "/": an empty rest gives "/", and "?a=1" gives "/?a=1".
    const std::string target =
        rest.empty() || rest[0] == '?' ? "/" + std::string(rest) : std::string(rest);
    FakeReply reply = net_.Handle(b.service, {request.method, target, request.body, request.header});
    http::Response response;
    response.status = reply.status;
    for (const auto& [name, value] : reply.header.Fields()) response.header.Add(name, value);
    response.header.Set("Content-Type", reply.content_type);
    // HEAD keeps the status and fields, and leaves before the file is read.
    if (request.method == "HEAD") return response;
    response.body = std::move(reply.body);
    if (reply.file) {
      std::string bytes(static_cast<size_t>(reply.file->length), '\0');
      const ssize_t n = ::pread(reply.file->fd, bytes.data(), bytes.size(),
                                static_cast<off_t>(reply.file->offset));
      // A partial read fails the request, so a caller does not take a truncated body for a whole
      // one.
      if (n < 0 || static_cast<size_t>(n) != bytes.size()) {
        return core::Fail(http::UrlError(request.method, request.url,
                                         core::Error::OfKind(http::kTransport, "short file body")));
      }
      response.body += bytes;
    }
    return response;
  }
  return core::Fail(http::UrlError(
      request.method, request.url,
      core::Error::OfKind(http::kTransport, "dial tcp: connection refused")));
}

}  // namespace zelk::fakenet
