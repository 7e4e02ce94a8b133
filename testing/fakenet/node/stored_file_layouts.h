// The layouts of stored files (ReadStoredFile) that the gateway's shard relay reads, kept while
// the node's committed state stays the same. A rebuild asks the relay for several shards of one
// file at once, and each of those asks laid the whole file out again from the chain: its intent,
// its receipts and the record of every miner they name. A layout is read again once the state
// has moved (ChainNode::StateVersion, read before the layout), so the answers are the ones a
// fresh read would give. At most `most` layouts are kept, the one read longest ago dropped
// first; a refusal is never kept. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "platform/core/mutex.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/stored_file.h"

namespace zelk::fakenet {

class StoredFileLayouts {
 public:
  using Version = std::function<uint64_t()>;
  using Read = std::function<std::expected<StoredFile, FakeReply>(const std::string& id)>;

  StoredFileLayouts(Version version, Read read, size_t most = 256);
  // On `node`, which must outlive the layouts.
  static std::shared_ptr<StoredFileLayouts> OfNode(ChainNode& node, size_t most = 256);

  // The layout of intent `id` (as the routes take it), or the read's refusal.
  std::expected<std::shared_ptr<const StoredFile>, FakeReply> Get(const std::string& id);

  size_t Kept() const;

 private:
  struct Entry {
    uint64_t version = 0;
    std::shared_ptr<const StoredFile> file;
    std::list<std::string>::iterator age;  // its place in `ages_`
  };
  const Version version_;
  const Read read_;
  const size_t most_;
  mutable core::Mutex mu_;
  std::map<std::string, Entry> kept_ GUARDED_BY(mu_);
  std::list<std::string> ages_ GUARDED_BY(mu_);  // the ids, the one read longest ago first
};

}  // namespace zelk::fakenet
