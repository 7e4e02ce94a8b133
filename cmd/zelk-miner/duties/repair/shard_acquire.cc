/*
 * Obtains one shard's bytes for a repair task and, as a separate step, writes them to the miner's
 * store. Fetch checks the task, then tries Local, FromSources and Rebuild in that order and stops
 * at the first that succeeds. FromSources and Rebuild both start from the grid rows of
 * SegmentShards; FromSources hands each matching row to Copy, which tries the holder's endpoint
 * and then Relay. Copied and rebuilt bytes must pass VerifyRepairShard, while Local makes the same
 * size and hash comparison itself. Fetch does not call Store: the caller passes it the bytes Fetch
 * returned.
 */
#include "cmd/zelk-miner/duties/repair/shard_acquire.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/duties/repair/relay_refusal.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "erasure/reconstruct.h"
#include "p2pnet/guarded_http.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/url_escape.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

constexpr int kDefaultDataShards = core::kDataShards;
constexpr int kDefaultParityShards = core::kParityShards;

std::string Str(int64_t v) { return std::to_string(v); }

core::Bytes ToBytes(const std::string& s) { return core::Bytes(s.begin(), s.end()); }

}  // namespace

// A missing hash or size is an error, not a check to skip, so nothing passes without a full
// commitment. The size is compared before the hash, so a body of the wrong length is rejected
// without hashing it.
core::Status VerifyRepairShard(std::string_view hash, int64_t committed_size, core::ByteView data) {
  if (core::TrimSpace(hash).empty()) {
    return core::Fail("repair shard has no hash commitment to verify against");
  }
  if (committed_size <= 0) {
    return core::Fail("repair shard commitment has no positive size (got " + Str(committed_size) +
                      ")");
  }
  if (static_cast<int64_t>(data.size()) != committed_size) {
    return core::Fail("repair shard is " + std::to_string(data.size()) + " bytes, commitment says " +
                      Str(committed_size));
  }
  RETURN_IF_ERROR(ResolveShardHash(core::TrimSpace(hash), data));
  return {};
}

core::Result<core::Bytes> FetchShardDirect(const http::CancelToken& cancel, http::Client* client,
                                           std::string_view endpoint, std::string_view intent,
                                           std::string_view hash) {
  // The deadline is derived from the caller's token, so a fetch ends at whichever comes first, the
  // caller's cancellation or the deadline.
  return p2pnet::FetchShardHTTP(cancel.WithTimeout(kShardFetchDeadline), client,
                                std::string(endpoint), std::string(hash), "", std::string(intent));
}

// All task checks run before any disk or network access. A failed direct copy is not final: its
// text is kept and reported beside the rebuild's error if that fails too.
core::Result<core::Bytes> ShardAcquirer::Fetch(const http::CancelToken& cancel,
                                               const storage::RepairTaskView& task,
                                               ShardReads* reads, KeptShards* kept) const {
  if (core::TrimSpace(task.IntentId).empty()) return core::Fail("repair task names no intent");
  if (core::TrimSpace(task.ShardHash).empty()) return core::Fail("repair task names no shard hash");
  if (task.ShardSize <= 0) {
    return core::Fail("repair task names no positive shard size (got " + Str(task.ShardSize) + ")");
  }
  // This bound holds for any erasure policy and needs no chain read. Rebuild applies a tighter
  // one, the segment maximum divided by k, once it knows the policy.
  if (task.ShardSize > kMaxRepairShardBytes) {
    return core::Fail("repair task shard size " + Str(task.ShardSize) +
                      " exceeds the largest legal segment (" + Str(kMaxRepairShardBytes) + ")");
  }
  // Rebuild checks only the upper bound of the shard index before using it as a subscript, so
  // negative values have to be stopped here.
  if (task.SegmentIndex < 0 || task.ShardIndex < 0) {
    return core::Fail("repair task has negative segment/shard index (" + Str(task.SegmentIndex) +
                      "/" + Str(task.ShardIndex) + ")");
  }
  if (auto local = Local(task)) return std::move(*local);
  auto copy =
      FromSources(cancel, task.IntentId, task.SegmentIndex, task.ShardHash, task.ShardSize, reads);
  if (copy) return copy;
  auto rebuilt = Rebuild(cancel, task, reads, kept);
  if (rebuilt) return rebuilt;
  // Both failures appear in the text, but only the rebuild's error is wrapped as the cause.
  return core::Fail(core::Error::WrapText("direct copy failed (" + copy.error().Text() +
                                              "); reconstruction failed: " + rebuilt.error().Text(),
                                          rebuilt.error()));
}

std::optional<core::Bytes> ShardAcquirer::Local(const storage::RepairTaskView& task) const {
  // The chain names the intent in its own form; the upload may have named it otherwise.
  const std::string path = env_.store->StoredShardPath(task.IntentId, task.ShardHash);
  if (path.empty()) return std::nullopt;
  auto text = os::ReadFileLimited(path, static_cast<size_t>(kMaxRepairShardBytes));
  if (!text || static_cast<int64_t>(text->size()) != task.ShardSize) return std::nullopt;
  core::Bytes data = ToBytes(*text);
  // A stored copy with the wrong length or hash is treated as absent, so Fetch goes on to the
  // network instead of failing.
  if (!ResolveShardHash(core::TrimSpace(task.ShardHash), data)) return std::nullopt;
  return data;
}

core::Result<core::Bytes> ShardAcquirer::FromSources(const http::CancelToken& cancel,
                                                     std::string_view intent, int32_t segment,
                                                     std::string_view hash, int64_t size,
                                                     ShardReads* reads) const {
  if (core::TrimSpace(hash).empty()) return core::Fail("no shard hash to fetch");
  ASSIGN_OR_RETURN(std::vector<SegmentShardRow> rows, SegmentShards(cancel, intent, segment));
  // Holds the latest failure, and also tells the two endings apart: set means holders were asked
  // and none served, unset means no row matched.
  std::optional<core::Error> last;
  for (const SegmentShardRow& row : rows) {
    // Hashes are compared with SameShardHash and not as plain strings, because one hash may be
    // written in more than one form.
    if (!row.committed || core::TrimSpace(row.shard_hash).empty() ||
        !SameShardHash(row.shard_hash, hash)) {
      continue;
    }
    // The caller's hash and size are what the copy is verified against; the row only supplies the
    // endpoint.
    auto got = Copy(cancel, intent, row.endpoint, hash, size, reads);
    if (got) return got;
    last = got.error();
  }
  if (last) {
    return core::Fail(core::Error::Wrap("no holder served shard " + std::string(hash), *last));
  }
  return core::Fail("no committed holder for shard " + std::string(hash) + " in segment " +
                    Str(segment) + " of intent " + std::string(intent));
}

core::Result<core::Bytes> ShardAcquirer::Copy(const http::CancelToken& cancel,
                                              std::string_view intent, std::string_view endpoint,
                                              std::string_view hash, int64_t size,
                                              ShardReads* reads) const {
  // Stays unset when the row has no endpoint, which selects the shorter error at the end.
  std::optional<core::Error> direct_error;
  if (!endpoint.empty()) {
    auto got = FetchShardDirect(cancel, env_.shard_fetch, endpoint, intent, hash);
    if (got) {
      // A direct body that arrives but fails verification counts as a failed holder, so the relay
      // is still tried. The counters rise only after verification, so they count usable copies and
      // not attempts.
      auto ok = VerifyRepairShard(hash, size, *got);
      if (ok) {
        if (reads != nullptr) ++reads->direct;
        return got;
      }
      direct_error = ok.error();
    } else {
      direct_error = got.error();
    }
  }
  auto relayed = Relay(cancel, intent, hash, size);
  if (relayed) {
    if (auto ok = VerifyRepairShard(hash, size, *relayed); !ok) {
      return core::Fail(core::Error::Wrap("gateway relay", ok.error()));
    }
    if (reads != nullptr) ++reads->relayed;
    return relayed;
  }
  if (direct_error) {
    return core::Fail(core::Error::WrapText("direct holder failed (" + direct_error->Text() +
                                                "); gateway relay failed: " +
                                                relayed.error().Text(),
                                            relayed.error()));
  }
  return core::Fail(core::Error::Wrap("gateway relay failed", relayed.error()));
}

core::Result<core::Bytes> ShardAcquirer::Relay(const http::CancelToken& cancel,
                                               std::string_view intent, std::string_view hash,
                                               int64_t size) const {
  // The size is cast to size_t below, where a negative value would turn into a huge read limit.
  if (size < 1) {
    return core::Fail("gateway relay: no positive size commitment for shard " + std::string(hash));
  }
  // Reduces the hash to one spelling, bare and lower case, so that every form of it asks for the
  // same path.
  const std::string key = LowerAscii(BareShardHash(hash));
  http::Request req;
  req.url = env_.gateway + "/shards/" + encoding::PathEscape(key) +
            "?intent=" + encoding::QueryEscape(intent);
  // One byte past the commitment tells an over-long body from an exact one; a refusal's body
  // is read as far as its reason is shown even for the smallest shard.
  const size_t limit = std::max(static_cast<size_t>(size) + 1, kRelayRefusalBodyBytes);
  // The body limit depends on this shard's size, so the client is requested for each call.
  std::shared_ptr<http::Client> client = env_.relay_client(limit);
  ASSIGN_OR_RETURN(http::Response resp, client->Do(req, cancel.WithTimeout(kShardFetchDeadline)));
  if (resp.status != 200) return core::Fail(RelayRefusal(resp.status, resp.body));
  // Compared with the size and not with the limit, which can be larger for a small shard: a
  // 100-byte commitment rejects a body of 101 bytes or more. A body that is too short passes here
  // and is caught by the verification in Copy.
  if (resp.body.size() > static_cast<size_t>(size)) {
    return core::Fail("returned more than the committed " + Str(size) + " bytes");
  }
  return ToBytes(resp.body);
}

core::Result<std::vector<SegmentShardRow>> ShardAcquirer::SegmentShards(
    const http::CancelToken& cancel, std::string_view intent, int32_t segment) const {
  const std::string id(intent);
  const std::string path = "/intents/" + encoding::PathEscape(intent) +
                           "/shards?segment_index=" + Str(segment);
  auto reply = env_.get(cancel, path);
  if (!reply) return core::Fail(core::Error::Wrap("read shard grid for intent " + id, reply.error()));
  if (reply->status != 200) {
    return core::Fail("shard grid for intent " + id + ": HTTP " + std::to_string(reply->status));
  }
  auto grid = DecodeShardGrid(reply->body);
  if (!grid) return core::Fail(core::Error::Wrap("decode shard grid for intent " + id, grid.error()));
  std::vector<SegmentShardRow> rows;
  for (SegmentShardRow& row : grid->shards) {
    // The segment is filtered again on this side, because a row of another segment would look to
    // Rebuild like a valid source with the same shard index.
    if (row.segment_id == segment) rows.push_back(std::move(row));
  }
  return rows;
}

// A failed chain read is an error and does not fall back to the defaults, since shards decoded
// under the wrong k and m would not give the lost one.
core::Result<std::pair<int, int>> ShardAcquirer::Erasure(const http::CancelToken& cancel,
                                                         std::string_view intent) const {
  int k = kDefaultDataShards, m = kDefaultParityShards;
  if (env_.chain == nullptr) return std::pair{k, m};
  auto view = env_.chain->QueryIntentWithRetry(cancel, intent);
  if (!view) {
    return core::Fail(core::Error::Wrap("read erasure policy for intent " + std::string(intent),
                                        view.error()));
  }
  if (const auto& policy = view->Intent.Erasure) {
    // Each zero field keeps its own default: 8 data and 0 parity shards become 8 and 2. A zero k
    // therefore never reaches the division in Rebuild.
    if (policy->DataShards != 0) k = static_cast<int>(policy->DataShards);
    if (policy->ParityShards != 0) m = static_cast<int>(policy->ParityShards);
  }
  return std::pair{k, m};
}

// Works in four stages: pick one source per shard index, fill slots from the kept shards, read the
// remainder through ReadSources until k slots are full, then reconstruct and verify. Slots,
// reasons and hashes are all indexed by shard index, so position carries meaning throughout.
core::Result<core::Bytes> ShardAcquirer::Rebuild(const http::CancelToken& cancel,
                                                 const storage::RepairTaskView& task,
                                                 ShardReads* reads, KeptShards* kept) const {
  ASSIGN_OR_RETURN(auto policy, Erasure(cancel, task.IntentId));
  const auto [k, m] = policy;
  const int n = k + m;
  // With 4 + 2 the valid indices are 0 to 5. This check is what makes the later subscript by the
  // task's index valid.
  if (task.ShardIndex >= n) {
    return core::Fail("shard index " + Str(task.ShardIndex) + " is outside the " + Str(n) +
                      "-shard segment");
  }
  // Each data shard holds one k-th of the segment: 16777216 / 4 gives at most 4194304 bytes.
  const int64_t max = kMaxRepairShardBytes / k;
  if (task.ShardSize > max) {
    return core::Fail("repair task shard size " + Str(task.ShardSize) +
                      " exceeds the protocol maximum " + Str(max) + " for a " + Str(k) +
                      "-data-shard segment");
  }
  ASSIGN_OR_RETURN(std::vector<SegmentShardRow> rows,
                   SegmentShards(cancel, task.IntentId, task.SegmentIndex));
  // One source per shard index, read at once (ReadSources): over slow links the reads overlap
  // instead of adding up.
  std::vector<const SegmentShardRow*> sources;
  std::vector<bool> named(static_cast<size_t>(n), false);
  // Why each shard index other than the lost one gave no bytes, for a rebuild that fails.
  std::vector<std::string> why(static_cast<size_t>(n), "not in the shard grid");
  for (const SegmentShardRow& row : rows) {
    // The first usable row of an index wins. An unusable row does not mark the index as named, so
    // if shard 3 appears first uncommitted and then committed, the second row becomes its source.
    if (row.shard_index < 0 || row.shard_index >= n || row.shard_index == task.ShardIndex ||
        named[static_cast<size_t>(row.shard_index)]) {
      continue;
    }
    std::string& reason = why[static_cast<size_t>(row.shard_index)];
    if (!row.committed) {
      reason = "not committed in the shard grid";
    } else if (core::TrimSpace(row.shard_hash).empty() || row.shard_size <= 0 ||
               row.shard_size > max) {
      reason = "no usable hash and size in the shard grid";
    } else {
      named[static_cast<size_t>(row.shard_index)] = true;
      // These pointers, like lost_holder below, refer into rows, which must not be changed until
      // the reads are over.
      sources.push_back(&row);
      reason = "not asked before the rebuild ended";
    }
  }
  // An empty slot is a missing shard: every shard used here has a positive size.
  std::vector<core::Bytes> slots(static_cast<size_t>(n));
  int filled = 0;
  // The hash each slot is read for, for the shards kept when the rebuild falls short.
  std::vector<std::string> slot_hash(static_cast<size_t>(n));
  for (const SegmentShardRow* row : sources) {
    slot_hash[static_cast<size_t>(row->shard_index)] = row->shard_hash;
  }
  // An earlier try's shards stand for their sources while the grid names them the same. A
  // rebuild short of k puts back what it holds; every other end from here leaves nothing kept.
  KeptShards taken;
  // The swap must come after the policy, grid and task checks: done earlier, a failure there would
  // lose the caller's shards.
  if (kept != nullptr) std::swap(taken, *kept);
  for (KeptShards::Shard& shard : taken.shards) {
    const auto source = std::find_if(sources.begin(), sources.end(), [&](const SegmentShardRow* r) {
      return r->shard_index == shard.index && SameShardHash(r->shard_hash, shard.hash) &&
             r->shard_size == static_cast<int64_t>(shard.data.size());
    });
    // A kept shard whose index, hash or length no longer matches a source is dropped, as are those
    // beyond the k needed.
    if (source == sources.end() || filled >= k) continue;
    slots[static_cast<size_t>(shard.index)] = std::move(shard.data);
    why[static_cast<size_t>(shard.index)] = "read";
    ++filled;
    // Removing the source keeps it from being read again, and keeps a second kept shard of the
    // same index from being counted twice in filled.
    sources.erase(source);
  }
  // Frees the shards that were not taken before the network reads begin.
  taken.shards.clear();
  // The miner the grid still names for the lost shard is the one that lost it: a wiped or
  // vanished holder has lost its other shards of the segment as well, so those are read last.
  std::string_view lost_holder;
  for (const SegmentShardRow& row : rows) {
    if (row.shard_index == task.ShardIndex) {
      lost_holder = row.miner_address;
      break;
    }
  }
  if (filled < k) {
    ReadSources(cancel, task.IntentId, sources, lost_holder, k, slots, filled, why, reads);
  }
  if (filled < k) {
    if (kept != nullptr) {
      for (int i = 0; i < n; ++i) {
        core::Bytes& slot = slots[static_cast<size_t>(i)];
        // The lost shard's slot is empty too, so only source shards are put back, each under the
        // hash the next try will compare with the grid.
        if (slot.empty()) continue;
        kept->shards.push_back({i, slot_hash[static_cast<size_t>(i)], std::move(slot)});
      }
    }
    std::string sources_text;
    for (int i = 0; i < n; ++i) {
      if (i == task.ShardIndex) continue;
      // With shard 1 lost, the text reads like "shard 0 read; shard 2 not in the shard grid".
      sources_text += (sources_text.empty() ? "shard " : "; shard ") + Str(i) + " " +
                      why[static_cast<size_t>(i)];
    }
    return core::Fail("only " + Str(filled) + " of " + Str(k) +
                      " required source shards readable for segment " + Str(task.SegmentIndex) +
                      " of intent " + task.IntentId + " (" + sources_text + ")");
  }
  // With 4 + 2 and shard 1 lost, shards 0, 2, 3 and 5 are enough: slot 1 is empty on entry and is
  // read back below.
  if (auto st = erasure::Reconstruct(slots, k, m); !st) {
    return core::Fail(core::Error::Wrap("reconstruct segment " + Str(task.SegmentIndex) +
                                            " of intent " + task.IntentId,
                                        st.error()));
  }
  core::Bytes& rebuilt = slots[static_cast<size_t>(task.ShardIndex)];
  // The sources were matched to the grid's hashes, but the result must match the task's own
  // commitment. A slot left empty would fail on its size.
  if (auto ok = VerifyRepairShard(task.ShardHash, task.ShardSize, rebuilt); !ok) {
    return core::Fail(core::Error::Wrap("rebuilt shard failed verification", ok.error()));
  }
  // The name is a reference into slots, so without the move the whole shard would be copied.
  return std::move(rebuilt);
}

// Does not itself compare the data with the task's hash or size, so callers should pass bytes that
// Fetch returned.
core::Status ShardAcquirer::Store(core::ByteView data, const storage::RepairTaskView& task) const {
  // A copy already stored under another form of the intent id counts as the stored one.
  const std::string path = env_.store->StoredShardPath(task.IntentId, task.ShardHash);
  if (path.empty()) {
    return core::Fail("refusing to store shard " + core::Quote(task.ShardHash) + " for intent " +
                      core::Quote(task.IntentId));
  }
  if (env_.disk != nullptr && env_.disk->Low()) return core::Fail(DataVolumeNearlyFull());
  auto existing = os::ReadFileLimited(path, static_cast<size_t>(kMaxRepairShardBytes) + 1);
  if (existing) {
    // The empty test comes before memcmp because an empty view may carry a null pointer, which
    // memcmp must not be given.
    if (existing->size() == data.size() &&
        (data.empty() || std::memcmp(existing->data(), data.data(), data.size()) == 0)) {
      return {};
    }
    return core::Fail("refusing to overwrite different shard " + task.ShardHash + " for intent " +
                      task.IntentId);
  }
  // Only a file known to be absent allows the write. Any other read error could hide a different
  // shard at this path.
  if (!os::IsNotExist(existing.error())) {
    return core::Fail(core::Error::Wrap(
        "read existing shard " + task.ShardHash + " for intent " + task.IntentId, existing.error()));
  }
  std::optional<Reservation> reserved = TryReserveOn(env_.disk, data.size());
  if (!reserved) return core::Fail(DataVolumeNearlyFull());
  auto written = env_.store->PutShard(task.IntentId, task.ShardHash, data);
  // The reservation spans the write and is released whether or not it succeeded.
  reserved->Release();
  return written;
}

}  // namespace zelk::miner
