// The stored bytes of an intent as the node's gateway assembles them from its miners' shards.
//
// ReadStoredFile lays the file out from the chain: the intent view's segments in index order,
// each at the sum of the sizes before it, with its erasure shape (the segment's own, else the
// intent's, else 4 + 2), the planned hash of each shard slot (the segment's, else the slot's
// assignment) and the endpoints that may hold it: the miners of the slot's receipts first, then
// its assigned miner, each at the endpoint its receipt or registry record names.
//
// WriteStoredRange writes bytes [first, last] of the file to a descriptor one segment at a
// time: for each segment that the range touches it fetches shards slot by slot (each holder in
// turn until one gives bytes whose shard hash is the planned one) until it holds the segment's
// data-shard count of them, rebuilds the segment (erasure::DecodeSegment) and writes the part
// of it that lies in the range. At most one segment and its shards are in memory at a time.
//
// FetchStoredShard gives one shard's bytes: from the first slot planned with that hash and the
// first of the slot's holders whose bytes have it.
//
// Refusals, as the routes answer them:
//   400 "invalid intent id", 404 "intent <id> not found"     (node_intent_state.h)
//   410 "intent is <status>"       the intent's status or storage status is terminal (deleted,
//                                  expired, revoked, refunded, canceled, cancelled, terminated)
//   502 "intent <id> has segments of <n> bytes for a file of <m> bytes"
//   502 "segment <i> of intent <id>: <got> of <k> data shards readable (<why>)", why each slot
//       tried gave no bytes: "slot <n>: <holders>", "; " between them
//   502 "segment <i> of intent <id>: <the erasure code's error>"
//   500 "download buffer: <system error>"   the descriptor refused the bytes
//   404 "shard <hash> is not a shard of intent <id>"   (FetchStoredShard)
//   502 "no holder served shard <hash> (<holders>)"    (FetchStoredShard)
// where <holders> is "<endpoint>: <its fetch's error>" (or "no bytes", "bytes of another shard
// hash") of each holder tried, "; " between them, or "no holder known", "the chain names no
// shard hash". The reasons are the miners' outside text: put on one line, each cut to 320
// bytes and the whole answer's text to 2 KiB.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "platform/http/client.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"

namespace zelk::fakenet {

// Whether the client the bytes are read for has gone (FakeRequest::client_gone); may be empty.
using ClientGone = std::function<bool()>;

// The bytes of shard `hash` (64 lower-case hex digits) of intent `intent` (bare hex) from the
// miner at `endpoint`. The caller checks them against the hash. A fetch that waits may give up
// once `gone` says so.
using ShardFetch = std::function<core::Result<core::Bytes>(
    const std::string& endpoint, const std::string& hash, const std::string& intent,
    const ClientGone& gone)>;

// GET <endpoint>/shards/<hash>.bin?intent=<intent> through `client` (the miner's shard route;
// at most 64 MiB, 60 s).
ShardFetch MinerShardFetch(std::shared_ptr<http::Client> client);

struct StoredSegment {
  int32_t index = 0;
  uint64_t offset = 0;  // of its first byte in the stored file
  uint64_t size = 0;
  int data_shards = core::kDataShards;
  int parity_shards = core::kParityShards;
  std::vector<std::string> shard_hashes;          // per slot; empty when the chain names none
  std::vector<std::vector<std::string>> holders;  // per slot: endpoints, in the order to try
};

struct StoredFile {
  std::string intent_id;  // bare hex
  uint64_t size = 0;
  std::string file_root;
  bool encrypted = false;  // the stored bytes are ciphertext
  std::vector<StoredSegment> segments;
};

std::expected<StoredFile, FakeReply> ReadStoredFile(ChainNode& node, const std::string& id);

// `hash` in hex, with or without "0x", in either case. `gone` goes to every fetch.
std::expected<core::Bytes, FakeReply> FetchStoredShard(const StoredFile& file,
                                                       const ShardFetch& fetch,
                                                       const std::string& hash,
                                                       const ClientGone& gone = nullptr);

// Requires first <= last < file.size. Writes at the descriptor's current position. `gone` goes
// to every fetch.
std::expected<void, FakeReply> WriteStoredRange(const StoredFile& file, const ShardFetch& fetch,
                                                uint64_t first, uint64_t last, int fd,
                                                const ClientGone& gone = nullptr);

// An unnamed read-write file in the system's temporary directory, removed when closed.
std::expected<int, FakeReply> OpenDownloadBuffer();

}  // namespace zelk::fakenet
