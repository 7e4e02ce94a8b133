// The parts of a URL authority ("userinfo@host:port") that endpoint rules look at.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::encoding {

struct HostPort {
  std::string host;  // without brackets
  std::string port;  // may be empty ("host:")
};

// Go's net.SplitHostPort: "host:port", "[v6]:port" or "[v6%zone]:port" into host and port
// (no check that the port is numeric). Errors, with %s the whole text:
//   "address %s: missing port in address"
//   "address %s: too many colons in address"
//   "address %s: missing ']' in address"
//   "address %s: unexpected '[' in address"
//   "address %s: unexpected ']' in address"
core::Result<HostPort> SplitHostPort(std::string_view hostport);

// The host of an authority: the user information up to the last "@" is dropped; when the
// text after the last ":" is empty or all decimal digits, that ":" and the text after it are
// a port and are dropped; then a pair of square brackets enclosing all that is left is
// removed. Never fails.
std::string AuthorityHost(std::string_view authority);

}  // namespace zelk::encoding
