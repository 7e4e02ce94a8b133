// The check of the webview's local storage at start, before the webview opens it: WebKit
// answers a database it cannot read by deleting it and starting an empty one, which would take
// every wallet's sealed key with it. A database that SQLite cannot open, whose quick check
// fails, or whose item table cannot be read whole is renamed aside (with its "-wal" and "-shm"
// files) as "<name>.unreadable-<yyyymmddThhmmssZ>", so the webview starts an empty one and the
// page restores from the kept state, and the person's bytes stay where they can be recovered.
// An empty file (no pages) is a fresh database, not a damaged one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::desktop::kept_state {

// The local storage folder of a webview whose base data folder is `webview_dir`.
std::filesystem::path LocalStorageDir(const std::filesystem::path& webview_dir);

// Whether the local storage database at `db` can be read whole (a copy of it and its log is
// read, beside its folder; the files themselves are left untouched).
bool LocalStorageReadable(const std::filesystem::path& db);

// Checks every "*.localstorage" database in `dir` and renames aside those that cannot be read;
// the new paths of the databases put aside (their side files follow them unnamed here).
std::vector<std::string> SetAsideUnreadableLocalStorage(const std::filesystem::path& dir,
                                                        int64_t now_unix);

}  // namespace zelk::desktop::kept_state
