// A chain state saved into a directory, so that a benchmark whose state takes long to build
// builds it once and later runs mount it again: the store of one module key (the large one) as
// an LMDB file (lmdb_store.h), every other module's rows in one file, and a stamp naming what
// made the state (the sources' revision, the sizes, the options: one "name: value" line each),
// written last, so that a directory without it holds no saved state. A run mounts a copy of the
// saved LMDB file, so the saved state is never written, and refuses a state whose stamp differs
// from the one it would make.
//
//   StateStores stores("storagev2", "/tmp", map_bytes);
//   options.stores = stores.Maker();               // a new state, or
//   options.stores = stores.Maker(saved_dir);      // the rows saved in saved_dir
//   ... build ...
//   stores.Save(saved_dir, stamp);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/lmdb_store.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/store/memory_store.h"

namespace zelk::bench {

// The revision of the sources that shape a saved state, as this binary was built from them
// ("unknown" where the build could not tell).
std::string StateSourcesRevision();

// A stamp's text from its facts, in order.
std::string StampText(const std::vector<std::pair<std::string, std::string>>& facts);

// Whether `dir` holds a saved state with stamp `stamp`: false when it holds none (no stamp).
// Errors: a stamp that differs ("the state saved in <dir> was made by another build: its
// <fact> is <saved>, this run's <wanted>"), or this run's revision "unknown".
core::Result<bool> HoldsSavedState(const std::string& dir, const std::string& stamp);

class StateStores {
 public:
  // `file_key`'s store lives in an LMDB file under `scratch` (addressing up to `map_bytes`),
  // the others in memory.
  StateStores(std::string file_key, std::string scratch, uint64_t map_bytes);

  // The driver's store maker: empty stores, or those `saved_dir` holds (Save). A store that
  // cannot be made ends the process with the reason on stderr, as the driver's maker cannot
  // fail.
  chain::BlockDriver::StoreMaker Maker(const std::string& saved_dir = {});

  // The file-backed store, once the maker made it.
  LmdbStore* File() const { return file_; }

  // Saves every store's committed rows into `dir` (made if missing), then what `also` writes
  // there (the caller's own facts of the state), and then `stamp`. A state saved there before
  // is removed first, its stamp before anything else.
  core::Status Save(const std::string& dir, const std::string& stamp,
                    const std::function<core::Status(const std::string& dir)>& also = {});

 private:
  core::Status LoadRows(const std::string& dir);

  std::string file_key_;
  std::string scratch_;
  uint64_t map_bytes_;
  LmdbStore* file_ = nullptr;
  std::map<std::string, chain::MemoryStore*> memory_;
  // The rows read from a saved state, by store key, until the maker mounts them.
  std::map<std::string, std::vector<std::pair<core::Bytes, core::Bytes>>> saved_rows_;
};

}  // namespace zelk::bench
