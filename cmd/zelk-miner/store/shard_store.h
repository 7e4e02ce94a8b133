// The miner's shard files under its data directory's "shards" folder.
//
//   shards/<intent key>/<shard key>.bin                 a stored shard, the raw bytes (0600)
//   shards/<intent key>/<shard key>.bin.<hex>.tmp       an atomic write in progress
//   shards/upload.<hex>.tmp                             a shard written while its upload
//                                                       arrives, its name not known yet
//   shards/<intent key>/<shard key>.bin.part            staged bytes of a chunked upload
//   shards/<intent key>/<shard key>.bin.part.part.owner the staged upload's owner
//   shards/<intent key>/<shard key>.bin.checked         the shard's integrity check record
//                                                       (shard_check.h)
//   shards/<shard key>.bin                              a shard of the flat legacy layout
//   shards/<shard key>.meta                             {"intent_id": "..."}: the intent a flat
//                                                       legacy shard belongs to (only read)
//
// Keys are those of shard_keys.h; an operation given an invalid id or hash gets the empty
// path, which means refused. An intent's shards are written under its canonical key and found
// under any of its spellings, so whichever form of the intent id an upload, a challenge, a
// task or a reader names, it reaches the same files, those an older store wrote under another
// form included. The store holds no lock of its own: writers of one shard use distinct
// temporary files, and the last rename wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/store/store_health.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file.h"
#include "platform/os/file_system.h"

namespace zelk::miner {

// "no such shard %q for intent %q": neither layout holds the shard for that intent.
inline constexpr core::ErrorKind kNoSuchShard{"shardstore", 1};
// "refusing to store shard %q for intent %q": the id or the hash is not a valid key.
inline constexpr core::ErrorKind kShardRefused{"shardstore", 2};

// Where a readable shard lies.
struct ShardLocation {
  std::string path;
  bool legacy = false;  // the flat layout
};

// An open shard for streaming: the file, its size when opened and where it lies.
struct OpenShard {
  os::File file;
  uint64_t size = 0;
  ShardLocation location;
  os::FileInfo info;  // of the open descriptor
};

class ShardStore {
 public:
  // `shard_dir` exists (the miner record creates it), named as configured; `fs` and `log`
  // outlive the store. `now` is the clock of the health's log summaries.
  ShardStore(std::string shard_dir, os::FileSystem& fs, core::LogFn log,
             StoreHealth::SteadyClock now = std::chrono::steady_clock::now);

  const std::string& Dir() const { return dir_; }
  // What the store can do, as its writes, the probe and the integrity checks found it.
  StoreHealth& Health() const { return health_; }
  // Writes and removes a small file in the store's directory through the file system, and
  // tells the health what came of it: the store's directory is there and takes writes. The
  // file ("probe.<hex>.tmp") is under the partial-file clean-up if a crash leaves it.
  core::Status Probe();
  // The text of an error for whoever asked from outside: the store's directory, in any of the
  // forms it may appear in a path, is written "shards", so the reply names shards by their
  // keys below it and never a path of this machine.
  std::string PeerText(const core::Error& e) const;

  // shards/<canonical intent key>, where the intent's shards are written; "" for an invalid
  // intent id.
  std::string ShardDirFor(std::string_view intent) const;
  // Every directory the intent's shards may lie in, ShardDirFor's first; none for an invalid id.
  std::vector<std::string> ShardDirsFor(std::string_view intent) const;
  // shards/<canonical intent key>/<shard key>.bin, where the shard is written; "" when either
  // key is invalid.
  std::string ShardPath(std::string_view intent, std::string_view shard) const;
  // The shard's file in each of ShardDirsFor, ShardPath's first; none when a key is invalid.
  std::vector<std::string> ShardPaths(std::string_view intent, std::string_view shard) const;
  // The first of ShardPaths that exists (or that cannot be looked at for a reason other than
  // its absence); ShardPath when none exists; "" when a key is invalid. Only the intent's own
  // directories are looked at, not the flat legacy layout.
  std::string StoredShardPath(std::string_view intent, std::string_view shard) const;
  // ShardPath + ".part" (the staging file of a chunked upload), or "".
  std::string PartialPath(std::string_view intent, std::string_view shard) const;
  // PartialPath + ".part.owner" (the staged upload's owner), or "".
  std::string PartialOwnerPath(std::string_view intent, std::string_view shard) const;
  // shards/<shard key>.bin, or "".
  std::string LegacyShardPath(std::string_view shard) const;

  // The intent id that shards/<shard key>.meta names; "" when the key is invalid, the file
  // cannot be read or does not parse.
  std::string LegacyShardIntent(std::string_view shard) const;
  // Whether a flat legacy shard may be served for `intent`: never for a blank intent (a reader
  // that names none would pass the serve gate unasked), otherwise when no .meta file exists
  // beside it, or when the .meta file names that intent (SameIntentId: in any of its forms).
  bool LegacyShardBelongsTo(std::string_view shard, std::string_view intent) const;

  // Stores a verified shard: creates the intent's directory (0700) and writes the file
  // atomically. Fails with kShardRefused for an invalid id or hash. The outcome goes to the
  // health: a failure that stands for a state of the store, or a write that went through
  // (which also ends the shard's count as corrupt).
  //
  // `begun`, when given, is a file of BeginShardFile holding leading bytes of `data` (the
  // caller sees to that): the rest is appended and the file committed under the shard's name
  // instead of writing the whole shard anew. Should any step of that fail before the rename,
  // the file goes and the shard is written anew from `data`, so the outcome and its errors are
  // those of the plain write. The file is taken either way (not Open() afterwards).
  core::Status PutShard(std::string_view intent, std::string_view shard, core::ByteView data,
                        os::AtomicFile* begun = nullptr);
  // A temporary file in the store's own directory ("upload.<hex>.tmp") for the bytes of a
  // shard whose intent and hash are not known yet; gone with the object unless PutShard
  // commits it, and under the partial-file clean-up if a crash leaves it.
  core::Result<os::AtomicFile> BeginShardFile();

  // Records that the file at `path` (as `info` describes it, or as it is now) holds `bytes`,
  // which were found to match `key`, checked at `now_unix` (shard_check.h). Best effort: a
  // record that cannot be written only means the next reader checks the bytes again.
  void RecordCheck(const std::string& path, std::string_view key, core::ByteView bytes,
                   int64_t now_unix);
  void RecordCheck(const std::string& path, const os::FileInfo& info, std::string_view key,
                   core::ByteView bytes, int64_t now_unix);
  // Whether the record of an open shard says that its bytes match `key` (shard_check.h): its
  // metadata matches the open file's and the file's sample (shard_sample.h), read now, is the
  // recorded one.
  bool CheckHolds(const OpenShard& shard, std::string_view key, int64_t now_unix) const;
  // Removes the check record of the intent's stored shard (after a failed check elsewhere), so
  // that the next reader checks the bytes whole. Best effort.
  void DropCheck(std::string_view intent, std::string_view shard);

  // Writes a chunk of a staged upload at `offset` of its staging file `path` (PartialPath;
  // created 0600 when missing) through the file system and flushes it. The caller tells the
  // health what came of it.
  core::Status WriteStaged(const std::string& path, core::ByteView chunk, uint64_t offset);

  // Removes one file of the store (a shard, a flat legacy shard or its .meta file) through
  // the file system: true when it removed it, false when it did not exist. Other failures are
  // the file system's errors. A shard's check record goes with it, and its count as corrupt.
  core::Result<bool> RemoveFile(const std::string& path);
  // Removes a directory of the store if it is empty; a failure (not empty, gone) is ignored.
  void RemoveDirIfEmpty(const std::string& dir);

  // Finds a shard: the intent's own file, in the order of ShardPaths; when none exists (or the
  // intent id is invalid), the flat legacy file if it belongs to the intent. A failure to open
  // one of the intent's files other than its absence is returned unchanged (nothing further is
  // tried). Otherwise kNoSuchShard.
  core::Result<OpenShard> Open(std::string_view intent, std::string_view shard) const;
  // Open, then the whole content.
  core::Result<std::string> ReadShard(std::string_view intent, std::string_view shard) const;
  // Open, then where the shard lies and its size.
  core::Result<std::pair<ShardLocation, uint64_t>> StatShard(std::string_view intent,
                                                             std::string_view shard) const;

 private:
  std::string dir_;
  os::FileSystem* fs_;
  core::LogFn log_;
  mutable StoreHealth health_;
};

}  // namespace zelk::miner
