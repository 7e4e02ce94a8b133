/*
 * Turns an intent on the chain into a plan of segments, shard hashes and holder endpoints, and
 * reads the file's bytes back from the miners by that plan. ReadStoredFile builds the plan;
 * FetchStoredShard and WriteStoredRange work from it through the caller's ShardFetch. Both pass
 * through FetchSlot, which checks the bytes against the planned hash, so no holder's answer is
 * used unchecked. Failures travel as ready HTTP replies.
 */
#include "testing/fakenet/node/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "erasure/code.h"
#include "erasure/segment.h"
#include "p2pnet/guarded_http.h"
#include "platform/core/hex.h"
#include "platform/core/outside_text.h"
#include "testing/fakenet/node/node_intent_state.h"
#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/routes.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::fakenet {
namespace {

// Counted anew for each holder read, not for a whole segment or file.
constexpr auto kShardFetchTimeout = std::chrono::seconds(60);

// The words of a status that says the stored bytes are gone or no longer served.
bool Terminal(const std::string& status) {
  // Matches a word anywhere in the status, so one that merely contains "refunded" counts too. The
  // comparison is case-sensitive.
  for (const char* word :
       {"deleted", "expired", "revoked", "refunded", "canceled", "cancelled", "terminated"}) {
    if (status.find(word) != std::string::npos) return true;
  }
  return false;
}

// Brings hashes to the bare lower-case form that FetchSlot compares with its own hex text:
// "0xAB12" becomes "ab12". An empty hash stays empty and means that none is known.
std::string NormalHash(std::string hash) {
  if (hash.starts_with("0x") || hash.starts_with("0X")) hash.erase(0, 2);
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hash;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Writes all of `bytes` at the descriptor's position.
std::expected<void, FakeReply> WriteAll(int fd, const uint8_t* bytes, size_t n) {
  // A write may take fewer bytes than asked, so the loop moves on by what was taken. An
  // interrupted call wrote nothing and is repeated.
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too; otherwise the loop could spin without
    // progress.
    if (w <= 0) return std::unexpected(ErrorReply(500, "download buffer: " + ErrnoText(errno)));
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// The most of one holder's endpoint and of its reason that a refusal names, and of a refusal's
// whole text: the reasons are the miners' and their answers', outside text of any length.
constexpr size_t kEndpointBytes = 120;
constexpr size_t kHolderReasonBytes = 320;
// Four holders at full length take about 1,770 of these bytes (120 + 2 + 320 each, and the
// separators), so a longer list of reasons may be cut.
constexpr size_t kRefusalBytes = 2048;

std::string HolderReason(const std::string& endpoint, std::string_view why) {
  return core::OutsideText(endpoint, kEndpointBytes) + ": " +
         core::OutsideText(why, kHolderReasonBytes);
}

// The bytes of one slot from the first of its holders that gives bytes of the planned shard
// hash; otherwise why none did ("<endpoint>: <reason>" of each holder, "; " between them).
std::expected<core::Bytes, std::string> FetchSlot(const StoredFile& file,
                                                  const StoredSegment& seg, size_t slot,
                                                  const ShardFetch& fetch, const ClientGone& gone) {
  const std::string& want = seg.shard_hashes[slot];
  // Without a hash the bytes could not be checked, so no holder is asked at all.
  if (want.empty()) return std::unexpected("the chain names no shard hash");
  if (seg.holders[slot].empty()) return std::unexpected("no holder known");
  std::string why;
  for (const std::string& endpoint : seg.holders[slot]) {
    auto bytes = fetch(endpoint, want, file.intent_id, gone);
    std::string reason;
    if (!bytes) {
      reason = HolderReason(endpoint, bytes.error().Text());
    } else if (bytes->empty()) {
      reason = HolderReason(endpoint, "no bytes");
    } else {
      // A holder may answer with the wrong bytes. That is only one more reason in the list, and
      // the next holder is asked.
      const storage::Hash h = storage::ShardHash(*bytes);
      if (core::HexEncode(core::ByteView(h.data(), h.size())) == want) return std::move(*bytes);
      reason = HolderReason(endpoint, "bytes of another shard hash");
    }
    why += (why.empty() ? "" : "; ") + reason;
  }
  return std::unexpected(std::move(why));
}

// "<head> (<why>)", at most kRefusalBytes long.
std::string WithReasons(const std::string& head, const std::string& why) {
  return core::OutsideText(head + " (" + why + ")", kRefusalBytes);
}

// The shards of one segment, `k` of them verified, the others empty.
std::expected<std::vector<core::Bytes>, FakeReply> FetchShards(const StoredFile& file,
                                                               const StoredSegment& seg,
                                                               const ShardFetch& fetch,
                                                               const ClientGone& gone) {
  const size_t slots = static_cast<size_t>(seg.data_shards + seg.parity_shards);
  // An empty entry marks a slot that was not read or failed; the position in the vector tells the
  // decoder which shard it has.
  std::vector<core::Bytes> shards(slots);
  int got = 0;
  std::string why;
  // Stops as soon as enough shards are there. With 4 data and 2 parity shards and slot 1 failing,
  // slots 0, 2, 3 and 4 are read and slot 5 is never asked.
  for (size_t slot = 0; slot < slots && got < seg.data_shards; ++slot) {
    auto bytes = FetchSlot(file, seg, slot, fetch, gone);
    if (!bytes) {
      why += (why.empty() ? "slot " : "; slot ") + std::to_string(slot) + ": " + bytes.error();
      continue;
    }
    shards[slot] = std::move(*bytes);
    ++got;
  }
  if (got < seg.data_shards) {
    return std::unexpected(ErrorReply(
        502, WithReasons("segment " + std::to_string(seg.index) + " of intent " +
                             file.intent_id + ": " + std::to_string(got) + " of " +
                             std::to_string(seg.data_shards) + " data shards readable",
                         why)));
  }
  return shards;
}

}  // namespace

// The returned function shares ownership of the client, since the fetch itself gets only a raw
// pointer. It does not consult the client-gone check: a read ends with its answer or at the
// timeout.
ShardFetch MinerShardFetch(std::shared_ptr<http::Client> client) {
  return [client](const std::string& endpoint, const std::string& hash,
                  const std::string& intent, const ClientGone&) -> core::Result<core::Bytes> {
    return p2pnet::FetchShardHTTP(http::CancelToken().WithTimeout(kShardFetchTimeout),
                                  client.get(), endpoint, hash, "", intent);
  };
}

// Builds the plan in segment order: shape, then hashes, then holders, with a running offset. The
// result holds its own copies, so it stays usable after the intent's state is gone.
std::expected<StoredFile, FakeReply> ReadStoredFile(ChainNode& node, const std::string& id) {
  auto read = ReadNodeIntent(node, id);
  if (!read) return std::unexpected(read.error());
  const NodeIntentState& s = *read;
  const storage::IntentView& v = s.view;
  // Either of the two statuses is enough to answer 410.
  for (const std::string* status : {&v.Status, &v.StorageStatus}) {
    if (Terminal(*status)) return std::unexpected(ErrorReply(410, "intent is " + *status));
  }
  StoredFile file;
  // BareIntentId works on a JSON object's field, hence the one-field object around the id.
  nlohmann::json bare = {{"intent_id", v.IntentId}};
  BareIntentId(bare);
  file.intent_id = bare["intent_id"].get<std::string>();
  // Clamped before the cast: a negative size would otherwise become a huge unsigned one.
  file.size = static_cast<uint64_t>(std::max<int64_t>(v.FileSize, 0));
  file.file_root = NormalHash(v.FileRoot);
  file.encrypted = v.GetEncryption() != nullptr && !v.GetEncryption()->Algorithm.empty();

  // The endpoint named with the receipt goes first, then the one the miner is registered with. An
  // unknown miner gives an empty text, which `hold` drops.
  auto endpoint_of = [&](const std::string& miner, const std::string& named) -> std::string {
    if (!named.empty()) return named;
    auto it = s.miners.find(miner);
    return it != s.miners.end() && it->second ? it->second->Endpoint : std::string();
  };
  std::vector<const storage::SegmentPlanView*> plans;
  for (const storage::SegmentPlanView& seg : v.Segments) plans.push_back(&seg);
  // Offsets are running sums, so the plans must be in index order first. Sorting pointers leaves
  // the view itself as it was.
  std::sort(plans.begin(), plans.end(), [](auto* a, auto* b) { return a->Index < b->Index; });
  const storage::ErasurePolicy* erasure = v.GetErasure();
  uint64_t offset = 0;
  for (const storage::SegmentPlanView* plan : plans) {
    StoredSegment seg;
    seg.index = plan->Index;
    seg.offset = offset;
    seg.size = static_cast<uint64_t>(std::max<int64_t>(plan->Size_, 0));
    // The segment's own shape goes before the intent's erasure policy. With neither, the counts
    // stay as StoredSegment sets them.
    if (plan->DataShards > 0) {
      seg.data_shards = static_cast<int>(plan->DataShards);
      seg.parity_shards = static_cast<int>(plan->ParityShards);
    } else if (erasure != nullptr && erasure->DataShards > 0) {
      seg.data_shards = static_cast<int>(erasure->DataShards);
      seg.parity_shards = static_cast<int>(erasure->ParityShards);
    }
    const size_t slots = static_cast<size_t>(seg.data_shards + seg.parity_shards);
    // One entry per slot in both lists: FetchSlot indexes them without a bounds check.
    seg.shard_hashes.resize(slots);
    seg.holders.resize(slots);
    for (size_t i = 0; i < slots && i < plan->ShardHashes.size(); ++i) {
      seg.shard_hashes[i] = NormalHash(plan->ShardHashes[i]);
    }
    // Holders are asked in list order, so new ones go to the end, and an endpoint already listed
    // is not asked twice.
    auto hold = [&](size_t slot, const std::string& endpoint) {
      std::vector<std::string>& list = seg.holders[slot];
      if (!endpoint.empty() && std::find(list.begin(), list.end(), endpoint) == list.end()) {
        list.push_back(endpoint);
      }
    };
    // Receipts come before assignments, so miners with a receipt for the shard are asked before
    // those merely assigned to it.
    for (const storage::MinerReceipt& r : s.receipts) {
      // The negative test must come before the cast, which would turn -1 into a huge index.
      if (r.SegmentIndex != seg.index || r.ShardIndex < 0 || size_t(r.ShardIndex) >= slots) continue;
      const size_t slot = size_t(r.ShardIndex);
      // Fills a gap only: the plan's hash stands, then the first receipt's, then an assignment's.
      if (seg.shard_hashes[slot].empty()) seg.shard_hashes[slot] = NormalHash(r.ShardHash);
      hold(slot, endpoint_of(r.MinerAddress, r.MinerEndpoint));
    }
    for (const storage::StorageAssignment& a : v.Assignments) {
      if (a.SegmentIndex != seg.index || a.ShardIndex < 0 || size_t(a.ShardIndex) >= slots) continue;
      const size_t slot = size_t(a.ShardIndex);
      if (seg.shard_hashes[slot].empty()) seg.shard_hashes[slot] = NormalHash(a.ShardHash);
      hold(slot, endpoint_of(a.MinerAddress, ""));
    }
    offset += seg.size;
    file.segments.push_back(std::move(seg));
  }
  // Segments of 100, 100 and 50 bytes get offsets 0, 100 and 200 and must add up to a file size of
  // 250. On a mismatch, ranges could not be placed reliably, so the file is refused.
  if (offset != file.size) {
    return std::unexpected(ErrorReply(502, "intent " + file.intent_id + " has segments of " +
                                               std::to_string(offset) + " bytes for a file of " +
                                               std::to_string(file.size) + " bytes"));
  }
  return file;
}

// The same hash may stand at several slots; each is tried until one is served. `planned` separates
// a hash foreign to the intent (404) from one that no holder gave (502).
std::expected<core::Bytes, FakeReply> FetchStoredShard(const StoredFile& file,
                                                       const ShardFetch& fetch,
                                                       const std::string& hash,
                                                       const ClientGone& gone) {
  const std::string want = NormalHash(hash);
  bool planned = false;
  std::string why;
  for (const StoredSegment& seg : file.segments) {
    for (size_t slot = 0; slot < seg.shard_hashes.size(); ++slot) {
      // An empty hash must not match, or it would select the slots whose hash is unknown.
      if (want.empty() || seg.shard_hashes[slot] != want) continue;
      planned = true;
      auto bytes = FetchSlot(file, seg, slot, fetch, gone);
      if (bytes) return std::move(*bytes);
      why += (why.empty() ? "" : "; ") + bytes.error();
    }
  }
  if (!planned) {
    return std::unexpected(
        ErrorReply(404, "shard " + want + " is not a shard of intent " + file.intent_id));
  }
  return std::unexpected(ErrorReply(502, WithReasons("no holder served shard " + want, why)));
}

// Both ends of the range are inclusive. The bytes go to the descriptor's current position, segment
// by segment, so a failure can leave earlier segments already written; only a success means the
// buffer is complete.
std::expected<void, FakeReply> WriteStoredRange(const StoredFile& file, const ShardFetch& fetch,
                                                uint64_t first, uint64_t last, int fd,
                                                const ClientGone& gone) {
  // Segments of the same shape share one code, built when the first of them is reached.
  std::map<std::pair<int, int>, erasure::Code> codes;
  for (const StoredSegment& seg : file.segments) {
    // An empty segment must be skipped: at offset 0 the `size - 1` below would wrap around.
    if (seg.size == 0 || seg.offset + seg.size <= first) continue;
    // Ending the loop here is right only because the segments are in offset order.
    if (seg.offset > last) break;
    auto fail = [&](const std::string& why) {
      return std::unexpected(ErrorReply(
          502, "segment " + std::to_string(seg.index) + " of intent " + file.intent_id + ": " + why));
    };
    const std::pair<int, int> shape{seg.data_shards, seg.parity_shards};
    auto code = codes.find(shape);
    if (code == codes.end()) {
      auto made = erasure::Code::New(seg.data_shards, seg.parity_shards);
      if (!made) return fail(made.error().Text());
      code = codes.emplace(shape, std::move(*made)).first;
    }
    auto shards = FetchShards(file, seg, fetch, gone);
    if (!shards) return std::unexpected(shards.error());
    auto bytes = erasure::DecodeSegment(code->second, std::move(*shards), seg.size);
    if (!bytes) return fail(bytes.error().Text());
    // Positions within the segment. For bytes 150 to 249 and segments of 100, the second segment
    // gives its 50 to 99 and the third its 0 to 49.
    const uint64_t from = std::max(first, seg.offset) - seg.offset;
    const uint64_t to = std::min(last, seg.offset + seg.size - 1) - seg.offset;
    if (auto w = WriteAll(fd, bytes->data() + from, static_cast<size_t>(to - from + 1)); !w) {
      return w;
    }
  }
  return {};
}

// The caller owns the descriptor and must close it. The file has no name left, so its space is
// freed with the last descriptor, even if the process dies.
std::expected<int, FakeReply> OpenDownloadBuffer() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, removed at once.
  std::string name = (dir / "fakenet-download-XXXXXX").string();
  // mkostemp writes the chosen name over the X's in place, so the unlink below removes the file
  // just made.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrorReply(500, "download buffer: " + ErrnoText(errno)));
  ::unlink(name.c_str());
  return fd;
}

}  // namespace zelk::fakenet
