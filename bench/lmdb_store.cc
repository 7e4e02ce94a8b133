/*
 * Serves an ordered key-value store from a temporary LMDB file, created empty or copied from a
 * saved one. Reads, writes and walks share one write transaction, so a read sees writes not yet
 * committed. Set and Delete end in Wrote, which counts the change and has Renew commit and begin
 * the next transaction once enough are pending. A commit frees LMDB's cursors, so the store keeps
 * its open walks in a set and tells them first; the write count lets a walk notice changes and
 * seek again. Walks must be closed before the store is destroyed.
 */
#include "bench/lmdb_store.h"

#include <errno.h>
#include <fcntl.h>
#include <lmdb.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/chain/store/key_order.h"
#include "platform/chain/store/store_errors.h"
#include "platform/core/check.h"
#include "platform/core/status_macros.h"

namespace zelk::bench {

namespace {

// Writes per transaction: a transaction's dirty pages live in the process's memory until it
// commits, and LMDB refuses one with more than about 128,000 of them.
constexpr uint64_t kWritesPerTransaction = 20'000;

core::Error LmdbError(const char* call, int rc) {
  return core::Error::New(std::string("lmdb store: ") + call + ": " + mdb_strerror(rc));
}

// Borrows the bytes without copying, so they must outlive the call. The const_cast is there
// because MDB_val has no const form; a cursor call repoints the MDB_val at the row it found and
// leaves the caller's bytes alone.
MDB_val Val(core::ByteView b) {
  return MDB_val{b.size(), const_cast<uint8_t*>(b.data())};
}

core::ByteView View(const MDB_val& v) {
  return core::ByteView(static_cast<const uint8_t*>(v.mv_data), v.mv_size);
}

}  // namespace

struct LmdbStore::Handles {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  size_t max_key = 0;
  // The transaction goes before its environment. What was not committed is dropped.
  ~Handles() {
    if (txn != nullptr) mdb_txn_abort(txn);
    if (env != nullptr) mdb_env_close(env);
  }
};

// A walk over the store. It holds an LMDB cursor of the open transaction while nothing is
// written; after a write or a commit it finds its place again from its copy of the current key.
class LmdbStore::Walk final : public chain::Iterator {
 public:
  Walk(LmdbStore& store, chain::KeyRange range, chain::Direction direction)
      : store_(&store), start_(range.start.begin(), range.start.end()),
        ascending_(direction == chain::Direction::kAscending) {
    if (range.end) end_ = core::Bytes(range.end->begin(), range.end->end());
    // Registered before Open can fail; Close takes it out again in either case.
    store_->walks_.insert(this);
    ++store_->accesses_.seeks;
    if (!Open()) return;
    MDB_val k{}, v{};
    int rc;
    if (ascending_) {
      k = Val(start_);
      // LMDB refuses an empty key in a seek, so an empty start goes to the first row.
      rc = start_.empty() ? mdb_cursor_get(cursor_, &k, &v, MDB_FIRST)
                          : mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
    } else {
      rc = Before(end_ ? std::optional<core::ByteView>(*end_) : std::nullopt, k, v);
    }
    Settle(rc, k, v);
  }
  ~Walk() override { (void)Close(); }

  bool Valid() const override { return store_ != nullptr && valid_; }
  void Next() override {
    ZELK_CHECK(Valid());
    MDB_val k{}, v{};
    int rc;
    // The cursor may step only if no write came since it was placed. After SaveTo the count can be
    // unchanged, and the null cursor is what forces the new seek.
    if (cursor_ != nullptr && seen_writes_ == store_->writes_) {
      ++store_->accesses_.steps;
      rc = mdb_cursor_get(cursor_, &k, &v, ascending_ ? MDB_NEXT : MDB_PREV);
    } else {
      ++store_->accesses_.seeks;
      if (!Open()) return;
      if (ascending_) {
        k = Val(key_);
        rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
        // Steps on only if the current key is still there. On b with rows a, b, c the seek finds b
        // and steps to c; had b been deleted, the seek lands on c, and another step would skip it.
        if (rc == 0 && chain::CompareKeys(View(k), key_) == 0) {
          rc = mdb_cursor_get(cursor_, &k, &v, MDB_NEXT);
        }
      } else {
        rc = Before(core::ByteView(key_), k, v);
      }
    }
    Settle(rc, k, v);
  }
  core::ByteView Key() const override { return key_; }
  core::ByteView Value() const override { return value_; }
  // Gives the error that ended the walk, if there was one; an invalid walk alone does not tell the
  // end of the range from a failure. A second call returns the same status.
  core::Status Close() override {
    if (store_ != nullptr) {
      DropCursor();
      store_->walks_.erase(this);
      store_ = nullptr;
      valid_ = false;
    }
    return status_;
  }

  // The store's transaction ended: its cursors went with it.
  void TransactionEnded() { cursor_ = nullptr; }

 private:
  // Replaces the cursor with a new one that has no position yet, so a seek must follow. A failure
  // ends the walk and is kept for Close.
  bool Open() {
    DropCursor();
    const int rc = mdb_cursor_open(store_->h_->txn, store_->h_->dbi, &cursor_);
    if (rc != 0) {
      cursor_ = nullptr;
      status_ = core::Fail(LmdbError("mdb_cursor_open", rc));
      valid_ = false;
      return false;
    }
    seen_writes_ = store_->writes_;
    return true;
  }
  void DropCursor() {
    if (cursor_ != nullptr) mdb_cursor_close(cursor_);
    cursor_ = nullptr;
  }
  // The last row before `bound` (the last row of all without one).
  int Before(std::optional<core::ByteView> bound, MDB_val& k, MDB_val& v) {
    if (!bound) return mdb_cursor_get(cursor_, &k, &v, MDB_LAST);
    k = Val(*bound);
    const int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
    if (rc == MDB_NOTFOUND) return mdb_cursor_get(cursor_, &k, &v, MDB_LAST);
    if (rc != 0) return rc;
    // The seek stopped at the first row at or after the bound, so one back is the answer. With
    // rows a, c, e, bound d finds e and returns c, bound z finds nothing and takes the last row e,
    // and bound a ends in MDB_NOTFOUND.
    return mdb_cursor_get(cursor_, &k, &v, MDB_PREV);
  }
  // Takes the row the cursor reached, ending the walk past its range.
  void Settle(int rc, const MDB_val& k, const MDB_val& v) {
    valid_ = false;
    // Running out of rows is a normal end, so status_ stays as it was.
    if (rc == MDB_NOTFOUND) return;
    if (rc != 0) {
      status_ = core::Fail(LmdbError("mdb_cursor_get", rc));
      return;
    }
    const core::ByteView key = View(k);
    // The start is included and the end is not. Only the far side needs checking, since the first
    // seek respected the near one: over b to d, ascending stops on reaching d, descending on
    // reaching a.
    const bool out = ascending_ ? (end_ && chain::CompareKeys(key, *end_) >= 0)
                                : chain::CompareKeys(key, start_) < 0;
    if (out) return;
    // The key is copied because Next seeks from it after a write. The value stays a view into
    // LMDB's pages, good only until the next write or commit.
    key_.assign(key.begin(), key.end());
    value_ = View(v);
    valid_ = true;
  }

  LmdbStore* store_;
  core::Bytes start_;
  std::optional<core::Bytes> end_;
  bool ascending_;
  MDB_cursor* cursor_ = nullptr;
  uint64_t seen_writes_ = 0;
  bool valid_ = false;
  core::Bytes key_;
  core::ByteView value_;
  core::Status status_;
};

core::Result<std::unique_ptr<LmdbStore>> LmdbStore::Open(const std::string& folder,
                                                         uint64_t map_bytes) {
  std::string path = folder + "/lmdb-store-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return core::Fail("lmdb store: cannot make a file under " + folder);
  close(fd);
  return OpenFile(path, map_bytes);
}

core::Result<std::unique_ptr<LmdbStore>> LmdbStore::OpenCopy(const std::string& saved,
                                                             const std::string& folder,
                                                             uint64_t map_bytes) {
  const auto refused = [&](const std::string& why) {
    return core::Fail("lmdb store: cannot copy " + saved + ": " + why);
  };
  const int from = open(saved.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return refused(std::strerror(errno));
  struct stat st{};
  if (fstat(from, &st) != 0) {
    // Saved first, since close may change errno.
    const int e = errno;
    close(from);
    return refused(std::strerror(e));
  }
  std::string path = folder + "/lmdb-store-XXXXXX";
  const int to = mkstemp(path.data());
  if (to < 0) {
    close(from);
    return core::Fail("lmdb store: cannot make a file under " + folder);
  }
  // In the kernel, without the bytes passing through the process.
  off_t left = st.st_size;
  std::string failure;
  while (left > 0) {
    // May copy less than asked, hence the loop; the null offsets make both files advance by
    // themselves. Zero means the file is shorter than fstat said, and going on would never finish.
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? std::strerror(errno) : "the file ended early";
      break;
    }
    left -= n;
  }
  // The saved file's pages are not this run's to keep in the page cache.
  (void)posix_fadvise(from, 0, 0, POSIX_FADV_DONTNEED);
  close(from);
  close(to);
  if (!failure.empty()) {
    unlink(path.c_str());
    return refused(failure);
  }
  return OpenFile(path, map_bytes);
}

core::Result<std::unique_ptr<LmdbStore>> LmdbStore::OpenFile(const std::string& path,
                                                             uint64_t map_bytes) {
  // Owned from the start, so an error return below closes whatever was opened by then.
  auto h = std::make_unique<Handles>();
  int rc = mdb_env_create(&h->env);
  if (rc != 0) return core::Fail(LmdbError("mdb_env_create", rc));
  // The upper limit on the store's size; writes that need more pages fail.
  rc = mdb_env_set_mapsize(h->env, map_bytes);
  if (rc != 0) return core::Fail(LmdbError("mdb_env_set_mapsize", rc));
  // No lock file, no syncs, no read-ahead (the reads are scattered), transactions on any thread.
  rc = mdb_env_open(h->env, path.c_str(),
                    MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOSYNC | MDB_NOMETASYNC | MDB_NORDAHEAD |
                        MDB_NOTLS,
                    0600);
  // The mapping keeps the file while the store lives; its name is not needed.
  unlink(path.c_str());
  if (rc != 0) return core::Fail(LmdbError("mdb_env_open", rc));
  h->max_key = static_cast<size_t>(mdb_env_get_maxkeysize(h->env));
  rc = mdb_txn_begin(h->env, nullptr, 0, &h->txn);
  if (rc != 0) return core::Fail(LmdbError("mdb_txn_begin", rc));
  // The unnamed main database. The handle is opened once and serves the later transactions too.
  rc = mdb_dbi_open(h->txn, nullptr, 0, &h->dbi);
  if (rc != 0) return core::Fail(LmdbError("mdb_dbi_open", rc));
  return std::unique_ptr<LmdbStore>(new LmdbStore(std::move(h)));
}

LmdbStore::LmdbStore(std::unique_ptr<Handles> handles) : h_(std::move(handles)) {}

// A walk holds a plain pointer to the store and uses it on closing, so none may outlive it.
LmdbStore::~LmdbStore() { ZELK_CHECK(walks_.empty()); }

// Reads are checked too, so a key too long for Set to have stored gives an error instead of
// seeming absent.
core::Status LmdbStore::CheckKey(core::ByteView key) const {
  if (key.empty()) return core::Fail(chain::StoreError(chain::StoreReason::kEmptyKey, {}));
  if (key.size() > h_->max_key) {
    return core::Fail("lmdb store: a key of " + std::to_string(key.size()) +
                      " bytes is longer than " + std::to_string(h_->max_key));
  }
  return {};
}

core::Status LmdbStore::Renew() {
  for (Walk* w : walks_) w->TransactionEnded();
  // The commit frees the transaction even when it fails, so the handle is cleared first; otherwise
  // the destructor would abort it a second time.
  MDB_txn* done = std::exchange(h_->txn, nullptr);
  int rc = mdb_txn_commit(done);
  if (rc != 0) return core::Fail(LmdbError("mdb_txn_commit", rc));
  rc = mdb_txn_begin(h_->env, nullptr, 0, &h_->txn);
  if (rc != 0) return core::Fail(LmdbError("mdb_txn_begin", rc));
  pending_ = 0;
  return {};
}

core::Status LmdbStore::SaveTo(const std::string& file) {
  for (Walk* w : walks_) w->TransactionEnded();
  int rc = mdb_txn_commit(std::exchange(h_->txn, nullptr));
  if (rc != 0) return core::Fail(LmdbError("mdb_txn_commit", rc));
  // With no write transaction open, so that the copy is of the committed pages alone.
  const int copied = mdb_env_copy2(h_->env, file.c_str(), 0);
  // Begun before the copy's result is looked at, so the store can still be used after a failed
  // copy.
  rc = mdb_txn_begin(h_->env, nullptr, 0, &h_->txn);
  if (rc != 0) return core::Fail(LmdbError("mdb_txn_begin", rc));
  pending_ = 0;
  if (copied != 0) return core::Fail(LmdbError("mdb_env_copy2", copied));
  return {};
}

// writes_ only grows, as walks compare against it, while pending_ restarts with each transaction.
// The 20,000th pending write commits, so Set or Delete can return a commit's error although its
// own change was accepted.
core::Status LmdbStore::Wrote() {
  ++writes_;
  if (++pending_ < kWritesPerTransaction) return {};
  return Renew();
}

core::Result<std::optional<core::Bytes>> LmdbStore::Get(core::ByteView key) {
  RETURN_IF_ERROR(CheckKey(key));
  ++accesses_.reads;
  MDB_val k = Val(key), v{};
  const int rc = mdb_get(h_->txn, h_->dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<core::Bytes>();
  if (rc != 0) return core::Fail(LmdbError("mdb_get", rc));
  const core::ByteView value = View(v);
  // Copied out, because LMDB's view ends with the next write.
  return std::optional<core::Bytes>(core::Bytes(value.begin(), value.end()));
}

core::Result<bool> LmdbStore::Has(core::ByteView key) {
  RETURN_IF_ERROR(CheckKey(key));
  ++accesses_.reads;
  MDB_val k = Val(key), v{};
  const int rc = mdb_get(h_->txn, h_->dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return core::Fail(LmdbError("mdb_get", rc));
  return true;
}

core::Status LmdbStore::Set(core::ByteView key, core::ByteView value) {
  RETURN_IF_ERROR(CheckKey(key));
  MDB_val k = Val(key), v = Val(value);
  const int rc = mdb_put(h_->txn, h_->dbi, &k, &v, 0);
  if (rc != 0) return core::Fail(LmdbError("mdb_put", rc));
  return Wrote();
}

core::Status LmdbStore::Delete(core::ByteView key) {
  RETURN_IF_ERROR(CheckKey(key));
  MDB_val k = Val(key);
  const int rc = mdb_del(h_->txn, h_->dbi, &k, nullptr);
  // Deleting an absent key succeeds and is not counted as a write, so open walks keep their
  // cursors.
  if (rc == MDB_NOTFOUND) return {};
  if (rc != 0) return core::Fail(LmdbError("mdb_del", rc));
  return Wrote();
}

// A failed first seek is not reported here: the walk starts invalid and its Close returns the
// error.
core::Result<std::unique_ptr<chain::Iterator>> LmdbStore::Iterate(chain::KeyRange range,
                                                                  chain::Direction direction) {
  return std::unique_ptr<chain::Iterator>(std::make_unique<Walk>(*this, range, direction));
}

// Includes writes not yet committed. Zero can also mean that the call failed.
uint64_t LmdbStore::Rows() const {
  MDB_stat s{};
  if (mdb_stat(h_->txn, h_->dbi, &s) != 0) return 0;
  return s.ms_entries;
}

LmdbStore::Tree LmdbStore::Shape() const {
  MDB_stat s{};
  if (mdb_stat(h_->txn, h_->dbi, &s) != 0) return {};
  return {s.ms_depth, s.ms_branch_pages, s.ms_leaf_pages, s.ms_overflow_pages, s.ms_psize};
}

uint64_t LmdbStore::FileBytes() const {
  MDB_envinfo info{};
  MDB_stat s{};
  if (mdb_env_info(h_->env, &info) != 0 || mdb_env_stat(h_->env, &s) != 0) return 0;
  // Pages are numbered from zero, hence the one added: a last page of 9 with 4,096-byte pages
  // gives 40,960 bytes. The number is that of the last commit, so pages of the open transaction
  // are not counted.
  return static_cast<uint64_t>(info.me_last_pgno + 1) * s.ms_psize;
}

}  // namespace zelk::bench
