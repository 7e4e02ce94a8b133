#include "testing/fakenet/node/node_download_routes.h"

#include <unistd.h>

#include <string>

#include "testing/fakenet/node/byte_range.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

constexpr std::string_view kOctets = "application/octet-stream";

// Bytes [first, last] of `file` as the reply's body (none for an empty range, first > last).
std::expected<void, FakeReply> FillBody(FakeReply& reply, const StoredFile& file,
                                        const ShardFetch& fetch, uint64_t first, uint64_t last,
                                        const ClientGone& gone) {
  if (first > last) return {};
  auto fd = OpenDownloadBuffer();
  if (!fd) return std::unexpected(fd.error());
  // Owns the descriptor from here on, also when the assembly fails.
  auto body = std::make_shared<const FileBody>(*fd, 0, last - first + 1);
  if (auto written = WriteStoredRange(file, fetch, first, last, *fd, gone); !written) {
    return std::unexpected(written.error());
  }
  reply.file = std::move(body);
  return {};
}

FakeReply Download(ChainNode& node, const ShardFetch& fetch, const FakeRequest& request,
                   const std::string& id) {
  auto file = ReadStoredFile(node, id);
  if (!file) return file.error();
  const bool head = request.method == "HEAD";
  const ByteRange range = request.header.Has("Range")
                              ? ParseRangeHeader(request.header.Get("Range"), file->size)
                              : ByteRange{};
  FakeReply reply;
  reply.content_type = std::string(kOctets);
  reply.header.Set("Accept-Ranges", "bytes");
  reply.header.Set("ETag", "\"" + file->file_root + "\"");
  const std::string size = std::to_string(file->size);
  if (range.kind == ByteRange::kUnsatisfiable) {
    reply = ErrorReply(416, "range not satisfiable");
    reply.header.Set("Content-Range", "bytes */" + size);
    return reply;
  }
  uint64_t first = 0, last = file->size == 0 ? 0 : file->size - 1;
  uint64_t length = file->size;
  if (range.kind == ByteRange::kPart) {
    reply.status = 206;
    first = range.first;
    last = range.last;
    length = last - first + 1;
    reply.header.Set("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
  }
  if (head) {
    reply.header.Set("Content-Length", std::to_string(length));
    return reply;
  }
  if (length == 0) return reply;
  if (auto filled = FillBody(reply, *file, fetch, first, last, request.client_gone); !filled) {
    return filled.error();
  }
  return reply;
}

FakeReply Text(ChainNode& node, const ShardFetch& fetch, const FakeRequest& request,
               const std::string& id) {
  auto file = ReadStoredFile(node, id);
  if (!file) return file.error();
  if (file->size > kMaxTextAnswerBytes) return ErrorReply(413, "intent is too large to read as text");
  FakeReply reply;
  reply.content_type = file->encrypted ? std::string(kOctets) : "text/plain; charset=utf-8";
  reply.header.Set("X-Ostrel-Encrypted", file->encrypted ? "1" : "0");
  if (file->size == 0) return reply;
  if (auto filled = FillBody(reply, *file, fetch, 0, file->size - 1, request.client_gone);
      !filled) {
    return filled.error();
  }
  return reply;
}

// The repair path's relay: one shard's raw bytes from a miner that holds it.
FakeReply RelayShard(ChainNode& node, const ShardFetch& fetch, const FakeRequest& request,
                     const RequestTarget& t, const std::string& hash,
                     StoredFileLayouts* layouts) {
  const std::string intent = t.Query("intent");
  if (intent.empty()) return ErrorReply(400, "intent is required");
  std::shared_ptr<const StoredFile> file;
  if (layouts != nullptr) {
    auto kept = layouts->Get(intent);
    if (!kept) return kept.error();
    file = std::move(*kept);
  } else {
    auto read = ReadStoredFile(node, intent);
    if (!read) return read.error();
    file = std::make_shared<const StoredFile>(std::move(*read));
  }
  auto bytes = FetchStoredShard(*file, fetch, hash, request.client_gone);
  if (!bytes) return bytes.error();
  FakeReply reply;
  reply.content_type = std::string(kOctets);
  reply.body.assign(bytes->begin(), bytes->end());
  return reply;
}

}  // namespace

std::optional<FakeReply> AnswerNodeDownloadRoute(ChainNode& node, const ShardFetch& fetch,
                                                 const RouteMatch& match,
                                                 const FakeRequest& request,
                                                 StoredFileLayouts* layouts) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string second = t.segments.size() > 1 ? t.segments[1] : "";
  if (match.route == "GET /download/{id}") return Download(node, fetch, request, second);
  if (match.route == "GET /intents/{id}/text") return Text(node, fetch, request, second);
  if (match.route == "GET /shards/{hash}") {
    return RelayShard(node, fetch, request, t, second, layouts);
  }
  return std::nullopt;
}

}  // namespace zelk::fakenet
