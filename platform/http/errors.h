// The errors of the HTTP client and server, with their identities. A client error reads
// "<Method> \"<url>\": <cause>" (Method with only its first letter in upper case, as Go's
// net/http prints it: Get, Post, Head) and wraps its cause, so Is() finds the cause's identity
// (kCanceled and kDeadlineExceeded of cancel_token.h included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::http {

inline constexpr std::string_view kHttpCodespace = "http";

// The client's own whole-request time-out passed:
// "context deadline exceeded (Client.Timeout exceeded while awaiting headers)", or
// "... (Client.Timeout or context cancellation while reading body)" once headers had arrived.
inline constexpr core::ErrorKind kClientTimeout{kHttpCodespace, 1};
// The reply's body is longer than the client's limit: "response body exceeds the N-byte limit".
inline constexpr core::ErrorKind kResponseTooLarge{kHttpCodespace, 2};
// Connecting, sending or reading failed (refused, reset, name not found, TLS, early end).
inline constexpr core::ErrorKind kTransport{kHttpCodespace, 3};
// A request body is longer than the route's limit: "http: request body too large".
inline constexpr core::ErrorKind kRequestTooLarge{kHttpCodespace, 4};
// A request body read passed the read deadline that the handler set.
inline constexpr core::ErrorKind kReadDeadline{kHttpCodespace, 5};
// A chunked request body broke its framing: "header line too long" (a chunk line over the
// connection's buffer), "malformed chunked encoding", "chunked encoding contains too much
// non-data" (framing and extensions far beyond the data they carry).
inline constexpr core::ErrorKind kBadChunking{kHttpCodespace, 6};
// A chunked request body's trailer block does not fit the connection's buffer: "header line
// too long".
inline constexpr core::ErrorKind kTrailersTooLarge{kHttpCodespace, 7};

// The libcurl result code behind a transport failure: a kTransport error wraps an error of
// the kind {kCurlCodespace, CURLcode} whose text is libcurl's own description of the code, so
// callers that sort failures into classes can look at the code rather than the words.
inline constexpr std::string_view kCurlCodespace = "curl";
inline constexpr core::ErrorKind CurlCodeKind(uint32_t code) { return {kCurlCodespace, code}; }

// "Get", "Post", ...: the method as Go's url.Error names the operation.
std::string MethodOp(std::string_view method);

// An errno value's text as Go prints it: the C library's message with a lower-case first
// letter ("connection refused", "address already in use").
std::string ErrnoText(int err);

// "<Method> \"<url>\": <cause>" wrapping `cause`.
core::Error UrlError(std::string_view method, std::string_view url, const core::Error& cause);

}  // namespace zelk::http
