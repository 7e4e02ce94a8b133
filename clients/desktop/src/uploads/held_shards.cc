#include "clients/desktop/src/uploads/held_shards.h"

#include <algorithm>
#include <cstring>

#include "clients/desktop/src/uploads/direct_upload.h"
#include "platform/core/base64.h"

namespace zelk::desktop::uploads {
namespace {

// The most of a shard encoded at once while it is written: 64 KiB of text.
constexpr uint64_t kGroupsAtOnce = 16384;
// A shard's bytes are kept in blocks of this much room, filled as the pieces come: large
// enough that the C library maps each on its own (the program's threshold is 1 MiB) and
// unmaps it when the shard goes, rather than leave the page's smaller pieces scattered in its
// heap; a whole number of groups of three bytes, so no group spans two blocks; and only the
// pages written are ever resident.
constexpr size_t kBlock = size_t{3} << 20;

}  // namespace

void HeldShard::Append(core::ByteView piece) {
  while (!piece.empty()) {
    if (pieces_.empty() || pieces_.back().size() == kBlock) {
      starts_.push_back(bytes_);
      pieces_.emplace_back().reserve(kBlock);
    }
    core::Bytes& block = pieces_.back();
    const size_t n = std::min(piece.size(), kBlock - block.size());
    block.insert(block.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
    bytes_ += n;
    piece = piece.subspan(n);
  }
}

size_t HeldShard::WriteText(uint64_t offset, std::span<char> into) const {
  size_t given = 0;
  while (given < into.size() && offset < TextSize()) {
    // The group of three bytes the character belongs to, in the block that holds it: only a
    // shard's last piece ends inside a group, and a block holds whole groups.
    const uint64_t byte = offset / 4 * 3;
    const size_t skip = static_cast<size_t>(offset % 4);
    const size_t piece = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), byte) - starts_.begin() - 1);
    const core::Bytes& bytes = pieces_[piece];
    const uint64_t from = byte - starts_[piece];
    const uint64_t groups =
        std::min({(into.size() - given + skip + 3) / 4, kGroupsAtOnce,
                  (bytes.size() - from + 2) / 3});
    const size_t length = static_cast<size_t>(std::min<uint64_t>(groups * 3, bytes.size() - from));
    const std::string text =
        core::Base64Encode(core::ByteView(bytes.data() + from, length));
    const size_t n = std::min(text.size() - skip, into.size() - given);
    std::memcpy(into.data() + given, text.data() + skip, n);
    given += n;
    offset += n;
  }
  return given;
}

std::string HeldShard::Text() const {
  std::string text(TextSize(), '\0');
  text.resize(WriteText(0, std::span<char>(text.data(), text.size())));
  return text;
}

core::Result<uint64_t> HeldShards::Add(const std::string& id, uint64_t offset,
                                       core::ByteView piece, Clock::time_point now) {
  core::MutexLock lock(mu_);
  std::erase_if(held_,
                [&](const auto& entry) { return now - entry.second.touched > kHeldShardIdle; });
  auto it = held_.find(id);
  if (offset == 0) {
    if (it == held_.end()) {
      if (held_.size() >= kMaxHeldShards) return core::Fail("too many shards held");
      it = held_.emplace(id, Held{}).first;
    }
    it->second.shard = HeldShard{};
  }
  const uint64_t have = it == held_.end() ? 0 : it->second.shard.TextSize();
  if (it == held_.end() || offset != have) {
    if (it != held_.end()) held_.erase(it);
    return core::Fail("piece at " + std::to_string(offset) + ", expected " + std::to_string(have));
  }
  if (!it->second.shard.Whole()) {
    held_.erase(it);
    return core::Fail("piece at " + std::to_string(offset) + " after the shard's last");
  }
  if ((piece.size() + 2) / 3 * 4 > kMaxShardBase64 - have) {
    held_.erase(it);
    return core::Fail("shard too large");
  }
  it->second.shard.Append(piece);
  it->second.touched = now;
  return it->second.shard.TextSize();
}

core::Result<uint64_t> HeldShards::AddText(const std::string& id, uint64_t offset,
                                           std::string_view text, Clock::time_point now) {
  if (text.size() > kMaxShardBase64) {
    Drop(id);
    return core::Fail("shard too large");
  }
  core::Result<core::Bytes> bytes = core::Base64DecodeStrict(text);
  if (!bytes) {
    Drop(id);
    return core::Fail("piece is not base64");
  }
  return Add(id, offset, *bytes, now);
}

std::optional<HeldShard> HeldShards::Take(const std::string& id) {
  core::MutexLock lock(mu_);
  auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  HeldShard shard = std::move(it->second.shard);
  held_.erase(it);
  return shard;
}

void HeldShards::Drop(const std::string& id) {
  core::MutexLock lock(mu_);
  held_.erase(id);
}

size_t HeldShards::Count() {
  core::MutexLock lock(mu_);
  return held_.size();
}

}  // namespace zelk::desktop::uploads
