#include "clients/desktop/src/kept_state/webview_storage_check.h"

#include <sqlite3.h>
#include <unistd.h>

#include "clients/desktop/src/kept_state/kept_state_file.h"

namespace zelk::desktop::kept_state {
namespace {

// The statement's rows read to the end; false when a step fails.
bool StepAll(sqlite3* db, const char* sql, std::string* first_text) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  bool first = true;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      ok = false;
      break;
    }
    if (first && first_text != nullptr) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      *first_text = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    first = false;
    // Touch every value so that a page of the table that cannot be read fails the step.
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_bytes(stmt, c);
  }
  sqlite3_finalize(stmt);
  return ok;
}

// Whether the copy at `db` (with its log beside it) reads whole.
bool CopyReadable(const std::filesystem::path& db) {
  sqlite3* handle = nullptr;
  // Read and write, as the webview opens it: a write-ahead log left by a kill is folded in.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return false;
  }
  sqlite3_busy_timeout(handle, 2000);
  std::string verdict;
  bool ok = StepAll(handle, "PRAGMA quick_check", &verdict) && verdict == "ok";
  if (ok) {
    std::string table;
    const bool listed = StepAll(
        handle, "SELECT name FROM sqlite_master WHERE type='table' AND name='ItemTable'", &table);
    // A database without the item table holds nothing the page wrote; one with it must read.
    ok = listed && (table.empty() || StepAll(handle, "SELECT key, value FROM ItemTable", nullptr));
  }
  sqlite3_close(handle);
  return ok;
}

}  // namespace

std::filesystem::path LocalStorageDir(const std::filesystem::path& webview_dir) {
  return webview_dir / "localstorage";
}

bool LocalStorageReadable(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db, ec);
  if (ec) return false;
  if (size == 0) return true;
  // SQLite would fold the log into the database, or drop a log it cannot read, on close: the
  // check reads a copy, so the person's files stay byte for byte as they were.
  const std::filesystem::path scratch =
      db.parent_path().parent_path() / ("localstorage-check-" + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch, ec);
  std::filesystem::create_directories(scratch, ec);
  if (ec) return false;
  const std::filesystem::path copy = scratch / db.filename();
  bool ok = std::filesystem::copy_file(db, copy, ec);
  const std::filesystem::path log = db.string() + "-wal";
  if (ok && std::filesystem::exists(log, ec)) {
    ok = std::filesystem::copy_file(log, copy.string() + "-wal", ec);
  }
  ok = ok && CopyReadable(copy);
  std::filesystem::remove_all(scratch, ec);
  return ok;
}

std::vector<std::string> SetAsideUnreadableLocalStorage(const std::filesystem::path& dir,
                                                        int64_t now_unix) {
  std::vector<std::string> out;
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".localstorage" && entry.is_regular_file(ec)) {
      found.push_back(entry.path());
    }
  }
  for (const std::filesystem::path& db : found) {
    if (LocalStorageReadable(db)) continue;
    const std::filesystem::path aside = AsideName(db, now_unix);
    std::filesystem::rename(db, aside, ec);
    if (ec) continue;
    for (const char* side : {"-wal", "-shm"}) {
      const std::filesystem::path from = db.string() + side;
      if (std::filesystem::exists(from, ec)) {
        std::filesystem::rename(from, aside.string() + side, ec);
      }
    }
    out.push_back(aside.string());
  }
  return out;
}

}  // namespace zelk::desktop::kept_state
