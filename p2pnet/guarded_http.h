// The guarded HTTP client: it dials only public addresses (AddressBlocked), checked by libcurl's
// socket hook for every address a name resolves to and after every redirect, with the
// shard-fetch settings (dial time-out 10 s, whole request 60 s, no proxy).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/ip_address.h"
#include "platform/http/client.h"

namespace zelk::p2pnet {

using BlockedFn = std::function<bool(const std::optional<encoding::IpAddress>&)>;

// The check of one connection attempt to `ip` for the URL host `host` and `port`. Errors:
//   "refusing to dial %s: not a public address"      host:port, when the host is an IP literal
//   "refusing to dial %s: %s is not a public address" name and address otherwise
[[nodiscard]] core::Status CheckDial(const std::string& host, const std::string& port,
                                     const std::string& ip, const BlockedFn& blocked);

// The client of direct fetches from holders: it keeps no connection between calls. `blocked`
// replaces the address rule in tests only.
std::unique_ptr<http::Client> NewGuardedHTTPClient(BlockedFn blocked = nullptr);

// Fetches a shard from a miner's /shards/ route and verifies it (Part of the repair path).
// Errors: HashFromCID's, "p2pnet: hash or sha2-256 cid is required for the HTTP fallback",
// the client's transport errors unchanged, "http miner %s: %s" (base URL, status line),
// "shard from %s exceeds %d bytes", and "http miner %s: %w" around a VerifyShard failure.
// `client` may be null: the guarded client is used.
[[nodiscard]] core::Result<core::Bytes> FetchShardHTTP(const http::CancelToken& cancel,
                                                       http::Client* client,
                                                       const std::string& base_url,
                                                       const std::string& hash,
                                                       const std::string& cid,
                                                       const std::string& intent);

}  // namespace zelk::p2pnet
