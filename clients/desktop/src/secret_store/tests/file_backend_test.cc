/*
 * Checks the secret store that keeps its entry in a file, and the choice between that file and the
 * keyring. Each test works in a temporary folder of its own. The first tests drive the backend
 * directly for permissions, single creation and refused reads; the last ones go through the
 * backend selection and a SecretState with the session bus made unreachable.
 */
#include "clients/desktop/src/secret_store/file_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "clients/desktop/src/secret_store/backend_select.h"
#include "clients/desktop/src/secret_store/master_secret.h"

namespace zelk::desktop::secret_store {
namespace {

namespace fs = std::filesystem;

class FileBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "secret-file-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the string must be mutable
    // and is copied to root_ only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of the test.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

std::string Contents(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileBackendTest, CreatesAPrivateFileOnceAndNeverReplacesIt) {
  FileBackend backend(root_ / "network.zelk.desktop");
  auto missing = backend.Read();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(backend.Create("first"));
  struct stat st{};
  ASSERT_EQ(::stat(backend.Path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ / "network.zelk.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The refusal alone would not prove much, so the contents are read both directly and through the
  // backend.
  auto second = backend.Create("second");
  EXPECT_FALSE(second);
  EXPECT_EQ(Contents(backend.Path()), "first");
  auto read = backend.Read();
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->Text(), "first");
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(root_ / "network.zelk.desktop")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(FileBackendTest, AnUnreadableEntryIsAFailureNotAMissingOne) {
  FileBackend backend(root_);
  // A folder where the file should be: it exists, but cannot be read as the entry.
  fs::create_directories(backend.Path());
  auto read = backend.Read();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Text().starts_with("Platform secure storage failure: read "))
      << read.error().Text();
  // The same failure seen one layer up: it must surface as a keyring failure, because taking it
  // for a missing entry would lead to creating a new secret.
  auto key = OpenSecretKeyring(backend);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().Text().starts_with("keyring failure: Platform secure storage failure"));
  EXPECT_TRUE(fs::is_directory(backend.Path()));
}

TEST_F(FileBackendTest, AnOversizedEntryIsRefused) {
  FileBackend backend(root_);
  // Far longer than the 44 characters that a 32-byte secret takes in base64. The test fixes only
  // that 5000 bytes are too many, not where the limit lies.
  std::ofstream(backend.Path()) << std::string(5000, 'A');
  auto read = backend.Read();
  ASSERT_FALSE(read);
  EXPECT_EQ(Contents(backend.Path()).size(), 5000u);
}

TEST_F(FileBackendTest, WithoutASecretServiceTheFileHoldsTheSecret) {
  // A session bus address where nothing listens: no secret service can answer.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1), 0);
  auto backend = SelectSecretBackend(root_ / "cfg");
  ASSERT_NE(dynamic_cast<FileBackend*>(backend.get()), nullptr);
  SecretState state(*backend);
  auto key = state.LoadSecretKey();
  ASSERT_TRUE(key) << key.error().Text();
  // Decoding the file independently shows that the key returned is the one that was written, not
  // merely one held in memory.
  auto again = DecodeSecretKey(Contents(root_ / "cfg" / "secret-key"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Equals(*key));
}

TEST_F(FileBackendTest, AKeyringThatHeldTheSecretIsNotReplacedByAFile) {
  // The variable belongs to the whole process, so each test that depends on it sets it for itself.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1), 0);
  fs::create_directories(root_ / "cfg");
  // An empty marker is enough: its presence alone says that the keyring holds the secret.
  std::ofstream(root_ / "cfg" / "secret-store-keyring").flush();
  auto backend = SelectSecretBackend(root_ / "cfg");
  SecretState state(*backend);
  auto key = state.LoadSecretKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(),
            "keyring failure: Couldn't access platform secure storage: the secret service that "
            "holds the secret is not running");
  // A new secret in a file could not open texts sealed under the one in the keyring, so the load
  // must fail without writing.
  EXPECT_FALSE(fs::exists(root_ / "cfg" / "secret-key"));
}

}  // namespace
}  // namespace zelk::desktop::secret_store
