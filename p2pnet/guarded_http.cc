/*
 * Fetches shards over HTTP through a client that checks each connection attempt before dialling.
 * NewGuardedHTTPClient installs CheckDial as the client's dial guard, and FetchShardHTTP builds
 * such a client when the caller passes none. A fetched body is returned only after its status,
 * size and content have been checked, in that order.
 */
#include "p2pnet/guarded_http.h"

#include <cctype>

#include "p2pnet/shard_verify.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/address_blocked.h"
#include "platform/encoding/url_escape.h"
#include "platform/http/curl_client.h"
#include "platform/http/status_text.h"

namespace zelk::p2pnet {
namespace {

std::string HostPort(const std::string& host, const std::string& port) {
  // A colon marks an IPv6 literal, which needs brackets to keep its own colons apart from the
  // port's.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// The status line's code and reason phrase, as "404 Not Found"; the bare code for a code
// without a registered phrase.
std::string StatusLine(int status) {
  const std::string_view reason = http::StatusText(status);
  if (reason.empty()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

}  // namespace

core::Status CheckDial(const std::string& url_host, const std::string& port, const std::string& ip,
                       const BlockedFn& blocked) {
  std::string host = url_host;
  // Brackets around a URL's IPv6 host are removed so that the literal can be parsed.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto literal = encoding::IpAddress::Parse(host)) {
    if (blocked(literal)) {
      return core::Fail("refusing to dial " + HostPort(host, port) + ": not a public address");
    }
    return {};
  }
  // For a name, the address being dialled decides. Text that does not parse reaches the predicate
  // as an empty optional, so the predicate must handle that case.
  if (blocked(encoding::IpAddress::Parse(ip))) {
    return core::Fail("refusing to dial " + host + ": " + ip + " is not a public address");
  }
  return {};
}

std::unique_ptr<http::Client> NewGuardedHTTPClient(BlockedFn blocked) {
  // An empty function selects the default rule here, before the guard below copies it.
  if (!blocked) blocked = encoding::AddressBlocked;
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(60);
  options.connect_timeout = std::chrono::seconds(10);
  // The extra byte lets FetchShardHTTP tell a shard of exactly kMaxShardSize from a longer one: a
  // longer body is cut one byte past the limit and fails the size check there.
  options.max_body_bytes = kMaxShardSize + 1;
  options.cut_body_at_limit = true;
  // A repair meets a new holder for nearly every shard: a kept connection would seldom serve
  // again and would hold its descriptors until the client goes.
  options.idle_handles = 0;
  options.dial_guard = [blocked](const std::string& host, const std::string& port,
                                 const std::string& ip) { return CheckDial(host, port, ip, blocked); };
  return std::make_unique<http::CurlClient>(options);
}

core::Result<core::Bytes> FetchShardHTTP(const http::CancelToken& cancel, http::Client* client,
                                         const std::string& base_url, const std::string& hash,
                                         const std::string& cid, const std::string& intent) {
  // The key is used for the URL path alone. Lowercasing first lets one prefix test cover 0x and
  // 0X, so "0XAB" becomes "ab". A hash of just "0x" leaves the key empty and falls back to the
  // cid.
  std::string key = hash;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.starts_with("0x")) key = key.substr(2);
  if (key.empty() && !cid.empty()) {
    ASSIGN_OR_RETURN(key, HashFromCID(cid));
  }
  if (key.empty()) return core::Fail("p2pnet: hash or sha2-256 cid is required for the HTTP fallback");
  // Owns the default client until the function returns, while client is only a borrowed pointer.
  std::unique_ptr<http::Client> guarded;
  if (client == nullptr) {
    guarded = NewGuardedHTTPClient();
    client = guarded.get();
  }
  // Trailing slashes are removed from a copy, so the path gets a single slash and errors still
  // show the base URL as given.
  std::string base = base_url;
  while (base.ends_with("/")) base.pop_back();
  std::string url = base + "/shards/" + encoding::PathEscape(key) + ".bin";
  if (!intent.empty()) url += "?intent=" + encoding::QueryEscape(intent);
  http::Request req;
  req.url = url;
  ASSIGN_OR_RETURN(http::Response resp, client->Do(req, cancel));
  if (resp.status != 200) {
    return core::Fail("http miner " + base_url + ": " + StatusLine(resp.status));
  }
  if (resp.body.size() > kMaxShardSize) {
    return core::Fail("shard from " + base_url + " exceeds " + std::to_string(kMaxShardSize) + " bytes");
  }
  core::Bytes body(resp.body.begin(), resp.body.end());
  // Verification takes the caller's original hash and cid, not the normalised key.
  if (auto st = VerifyShard(hash, cid, body); !st) {
    return core::Fail(core::Error::Wrap("http miner " + base_url, st.error()));
  }
  return body;
}

}  // namespace zelk::p2pnet
