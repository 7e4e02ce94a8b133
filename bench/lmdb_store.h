// A module store kept in an LMDB file, for the benchmarks whose chain state outgrows memory: a
// million intents are some fifty million rows, which the in-memory store would hold in about
// twenty gigabytes of the process's own memory. LMDB keeps them in a B+ tree in a file mapped
// into memory, so the pages are the kernel's to write out and drop under pressure, and a read
// of a row the caches hold costs a descent of a few pages.
//
// The store behaves as chain::KVStore says, walks included: a walk keeps a copy of its current
// key and, whenever the store was written since its last step, finds its place again from that
// key, so rows written ahead of it are met and rows deleted ahead of it are not. Writes go into
// one LMDB write transaction that is committed every few thousand writes (durability is not
// sought: nothing syncs, and the file is removed as soon as it is open, so its space returns
// however the process ends). Keys longer than LMDB's limit (511 bytes) are refused. A store can
// be saved into a file of its own and a later store opened on a copy of it, so that a state that
// took long to write is written once and used by several runs.
// Not thread-safe, as the chain's stores are not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/chain/store/kv_store.h"

namespace zelk::bench {

class LmdbStore final : public chain::KVStore {
 public:
  // A new, empty store in a file made under `folder`, addressing up to `map_bytes`. Errors:
  // "lmdb store: <call>: <LMDB's text>".
  static core::Result<std::unique_ptr<LmdbStore>> Open(const std::string& folder,
                                                       uint64_t map_bytes);
  // A store holding what the store saved at `saved` (SaveTo) holds, in a copy of that file made
  // under `folder`: the saved file itself is never written. Errors: as Open, and "lmdb store:
  // cannot copy <saved>: <reason>".
  static core::Result<std::unique_ptr<LmdbStore>> OpenCopy(const std::string& saved,
                                                           const std::string& folder,
                                                           uint64_t map_bytes);
  ~LmdbStore() override;

  // Commits the writes made so far and copies the store's pages into a new file at `file` as
  // they lie (no compaction, so a store opened on it has the same tree). The store stays open
  // and walks go on. Errors: "lmdb store: mdb_env_copy2: <LMDB's text>" and the commit's.
  core::Status SaveTo(const std::string& file);

  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override;
  core::Result<bool> Has(core::ByteView key) override;
  core::Status Set(core::ByteView key, core::ByteView value) override;
  core::Status Delete(core::ByteView key) override;
  core::Result<std::unique_ptr<chain::Iterator>> Iterate(chain::KeyRange range,
                                                         chain::Direction direction) override;
  uint64_t WriteCount() const override { return writes_; }

  // Live rows, and the bytes of the file's pages in use.
  uint64_t Rows() const;
  uint64_t FileBytes() const;

  // The store's accesses so far: point reads (Get, Has), the walks' seeks (a walk's start, or
  // its finding its place again after a write) and their steps to the next row.
  struct Accesses {
    uint64_t reads = 0, seeks = 0, steps = 0;
  };
  Accesses Counted() const { return accesses_; }

  // The B+ tree as committed last: its depth (the pages a point read or a seek descends), its
  // branch and leaf pages and their size.
  struct Tree {
    uint64_t depth = 0, branch_pages = 0, leaf_pages = 0, overflow_pages = 0, page_bytes = 0;
  };
  Tree Shape() const;

 private:
  class Walk;
  struct Handles;
  explicit LmdbStore(std::unique_ptr<Handles> handles);
  // A store on the file at `path`, which it then unlinks.
  static core::Result<std::unique_ptr<LmdbStore>> OpenFile(const std::string& path,
                                                           uint64_t map_bytes);

  core::Status CheckKey(core::ByteView key) const;
  // Counts a write, and commits the transaction once enough are in it.
  core::Status Wrote();
  core::Status Renew();

  std::unique_ptr<Handles> h_;
  uint64_t writes_ = 0;
  uint64_t pending_ = 0;  // writes in the open transaction
  std::set<Walk*> walks_;  // open walks, whose cursors end with the transaction
  Accesses accesses_;
};

}  // namespace zelk::bench
