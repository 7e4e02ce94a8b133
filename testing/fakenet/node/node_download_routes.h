// The gateway's byte answers of a stored file in the node mode, assembled from the miners'
// shards (stored_file.h); the bytes are the stored ones (for a private file its ciphertext).
//
//   GET  /download/{id}       the file. Without a Range header (or with one the gateway does
//                             not serve: another unit, several ranges) 200 with every byte;
//                             with one satisfiable byte range 206, "Content-Range: bytes
//                             <first>-<last>/<size>" and those bytes; a range it cannot
//                             satisfy 416, "Content-Range: bytes */<size>", {"error": "range
//                             not satisfiable"} (byte_range.h). Every answer of the file names
//                             "Accept-Ranges: bytes", its "ETag" (the file root in double
//                             quotes) and Content-Type application/octet-stream.
//   HEAD /download/{id}       the same status and header fields (Content-Length the length
//                             the GET would send) without reading a shard
//   GET  /intents/{id}/text   200 with every stored byte and "X-Ostrel-Encrypted" ("1" for a
//                             private intent, else "0"); Content-Type text/plain with UTF-8
//                             for a public intent, application/octet-stream for a private one;
//                             413 "intent is too large to read as text" above 64 MiB, the most a
//                             client's binary reader takes
//   GET  /shards/{hash}?intent=<id>   the repair path's relay: the shard's raw bytes from a
//                             miner that holds it (its hash checked), application/octet-stream;
//                             400 "intent is required" without the intent
// Refusals of the intent and its shards are stored_file.h's. The body is written to an unnamed
// temporary file one segment at a time and sent from there, so a reply holds at most one
// segment in memory whatever the range.
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/stored_file.h"
#include "testing/fakenet/node/stored_file_layouts.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

inline constexpr uint64_t kMaxTextAnswerBytes = uint64_t{64} << 20;

// `layouts`, when given, lays out the files of the shard relay (stored_file_layouts.h); the
// downloads read their file once each anyway.
std::optional<FakeReply> AnswerNodeDownloadRoute(ChainNode& node, const ShardFetch& fetch,
                                                 const RouteMatch& match,
                                                 const FakeRequest& request,
                                                 StoredFileLayouts* layouts = nullptr);

}  // namespace zelk::fakenet
