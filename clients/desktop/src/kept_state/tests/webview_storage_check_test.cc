#include "clients/desktop/src/kept_state/webview_storage_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/os/tests/process_temp_dir.h"

namespace zelk::desktop::kept_state {
namespace {

namespace fs = std::filesystem;

// A local storage database as the webview writes it: the item table in write-ahead mode, with
// `items` rows; the connection is left open (as a killed webview leaves its log) until `close`.
sqlite3* MakeStorage(const fs::path& db, int items) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h,
                         "PRAGMA journal_mode=WAL; CREATE TABLE ItemTable (key TEXT UNIQUE ON "
                         "CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string big(3000, 'w');
  for (int i = 0; i < items; ++i) {
    const std::string sql = "INSERT INTO ItemTable VALUES ('k" + std::to_string(i) + "', '" +
                            big + "')";
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  return h;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WebviewStorageCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::testing::ProcessTempDir() /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "zelk-app_localhost_0.localstorage";
  }
  fs::path dir_, db_;
};

TEST_F(WebviewStorageCheckTest, KeepsADatabaseThatReads) {
  sqlite3* h = MakeStorage(db_, 40);
  sqlite3_close(h);
  EXPECT_TRUE(LocalStorageReadable(db_));
  EXPECT_TRUE(SetAsideUnreadableLocalStorage(dir_, 1700000000).empty());
  EXPECT_TRUE(fs::exists(db_));
}

TEST_F(WebviewStorageCheckTest, KeepsAnEmptyOrMissingDatabase) {
  std::ofstream(db_).flush();
  EXPECT_TRUE(LocalStorageReadable(db_));
  EXPECT_TRUE(SetAsideUnreadableLocalStorage(dir_, 1700000000).empty());
  fs::remove(db_);
  EXPECT_TRUE(SetAsideUnreadableLocalStorage(dir_, 1700000000).empty());
  EXPECT_TRUE(SetAsideUnreadableLocalStorage(dir_ / "none", 1700000000).empty());
}

// The ways a database is found damaged: each is renamed aside with its side files, byte for byte.
TEST_F(WebviewStorageCheckTest, PutsAsideADatabaseThatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"random bytes", [](const fs::path& p) {
         std::string t = ReadAll(p);
         for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>((i * 7919 + 13) & 0xff);
         std::ofstream(p, std::ios::binary | std::ios::trunc) << t;
       }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
      {"header overwritten", [](const fs::path& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.write("not a database!!", 16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sqlite3* h = MakeStorage(db_, 60);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    c.damage(db_);
    const std::string damaged = ReadAll(db_);
    EXPECT_FALSE(LocalStorageReadable(db_));
    auto aside = SetAsideUnreadableLocalStorage(dir_, 1700000000);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::path(aside[0]).filename(),
              "zelk-app_localhost_0.localstorage.unreadable-20231114T221320Z");
    EXPECT_EQ(ReadAll(aside[0]), damaged);
    EXPECT_FALSE(fs::exists(db_));
  }
}

// A killed webview leaves its rows in the log; both files damaged are kept aside byte for byte
// (the check reads a copy: SQLite would drop a log it cannot read).
TEST_F(WebviewStorageCheckTest, KeepsADamagedLogAsideUntouched) {
  const fs::path live = dir_ / "live.db";
  sqlite3* h = MakeStorage(live, 30);
  fs::copy_file(live, db_);
  fs::copy_file(live.string() + "-wal", db_.string() + "-wal");
  sqlite3_close(h);
  fs::remove(live);
  for (const std::string& file : {db_.string(), db_.string() + "-wal"}) {
    std::string bytes = ReadAll(file);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::string main_bytes = ReadAll(db_), log_bytes = ReadAll(db_.string() + "-wal");
  auto aside = SetAsideUnreadableLocalStorage(dir_, 1700000000);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadAll(aside[0]), main_bytes);
  EXPECT_EQ(ReadAll(aside[0] + "-wal"), log_bytes);
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
  for (const auto& e : fs::directory_iterator(dir_.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find("localstorage-check-"), std::string::npos);
  }
}

TEST_F(WebviewStorageCheckTest, FoldsInTheLogAKilledWebviewLeft) {
  sqlite3* h = MakeStorage(db_, 30);
  // The connection stays open: the rows are in the write-ahead log, as a kill leaves them.
  ASSERT_TRUE(fs::exists(db_.string() + "-wal"));
  const std::string log = ReadAll(db_.string() + "-wal");
  EXPECT_TRUE(LocalStorageReadable(db_));
  EXPECT_EQ(ReadAll(db_.string() + "-wal"), log);
  sqlite3_close(h);
}

}  // namespace
}  // namespace zelk::desktop::kept_state
