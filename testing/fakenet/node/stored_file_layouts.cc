/*
 * Keeps a map from id to layout beside a list of the same ids in order of use. A hit or a store
 * moves the id to the back of the list and eviction takes from the front, so map and list must
 * change together under the one mutex.
 */
#include "testing/fakenet/node/stored_file_layouts.h"

#include <utility>

#include "platform/core/check.h"

namespace zelk::fakenet {

StoredFileLayouts::StoredFileLayouts(Version version, Read read, size_t most)
    : version_(std::move(version)), read_(std::move(read)), most_(most) {
  ZELK_CHECK(most_ >= 1);
}

std::shared_ptr<StoredFileLayouts> StoredFileLayouts::OfNode(ChainNode& node, size_t most) {
  return std::make_shared<StoredFileLayouts>(
      [&node] { return node.StateVersion(); },
      [&node](const std::string& id) { return ReadStoredFile(node, id); }, most);
}

std::expected<std::shared_ptr<const StoredFile>, FakeReply> StoredFileLayouts::Get(
    const std::string& id) {
  // If the state moves during the read, the entry carries the older number and the next ask reads
  // again.
  const uint64_t version = version_();
  {
    core::MutexLock lock(mu_);
    auto it = kept_.find(id);
    if (it != kept_.end() && it->second.version == version) {
      ages_.splice(ages_.end(), ages_, it->second.age);
      return it->second.file;
    }
  }
  // Read outside the lock: a layout is many queries, and other files' asks need not wait.
  auto read = read_(id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto file = std::make_shared<const StoredFile>(std::move(*read));
  core::MutexLock lock(mu_);
  auto it = kept_.find(id);
  if (it == kept_.end()) {
    ages_.push_back(id);
    it = kept_.emplace(id, Entry{version, file, std::prev(ages_.end())}).first;
  } else if (version >= it->second.version) {
    // A slow reader holding an older version leaves the newer entry alone, yet still returns its
    // own file.
    it->second.version = version;
    it->second.file = file;
    ages_.splice(ages_.end(), ages_, it->second.age);
  }
  // The id just stored is at the back and most_ is at least 1, so it survives this loop.
  while (kept_.size() > most_) {
    kept_.erase(ages_.front());
    ages_.pop_front();
  }
  return file;
}

size_t StoredFileLayouts::Kept() const {
  core::MutexLock lock(mu_);
  return kept_.size();
}

}  // namespace zelk::fakenet
