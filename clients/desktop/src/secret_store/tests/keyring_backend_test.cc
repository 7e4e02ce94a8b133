// Runs against a real gnome-keyring on a session bus of the test's own (with_keyring.sh under
// dbus-run-session): the entry is created once, read back, never replaced, and a bad entry
// written by another program is refused without being touched.
#include "clients/desktop/src/secret_store/keyring_backend.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "clients/desktop/src/secret_store/backend_select.h"
#include "clients/desktop/src/secret_store/master_secret.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "platform/core/base64.h"
#include "platform/os/tests/over_local_file_system.h"

namespace zelk::desktop::secret_store {
namespace {

// The same entry as another program (secret-tool, a password manager) would write it.
const SecretSchema* ForeignSchema(SecretSchemaFlags flags = SECRET_SCHEMA_NONE) {
  static const SecretSchema exact = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  if (flags == SECRET_SCHEMA_NONE) return &exact;
  static const SecretSchema any = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &any;
}

void ClearEntry() {
  GError* error = nullptr;
  // Every item of the entry, whichever schema wrote it.
  secret_password_clear_sync(ForeignSchema(SECRET_SCHEMA_DONT_MATCH_NAME), nullptr, &error, "service", "network.zelk.desktop",
                             "username", "secret-key", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

void StoreForeign(const std::string& text) {
  GError* error = nullptr;
  secret_password_store_sync(ForeignSchema(), SECRET_COLLECTION_DEFAULT, "foreign", text.c_str(),
                             nullptr, &error, "service", "network.zelk.desktop", "username",
                             "secret-key", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

class KeyringBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearEntry(); }
};

TEST_F(KeyringBackendTest, TheSessionHasASecretServiceAndItIsChosenAndMarked) {
  EXPECT_TRUE(SecretServicePresent());
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("HOME")) / "marked" / "network.zelk.desktop";
  auto backend = SelectSecretBackend(dir);
  SecretState state(*backend);
  auto key = state.LoadSecretKey();
  ASSERT_TRUE(key) << key.error().Text();
  // The secret lives in the keyring, not in a file; the marker records where it is.
  EXPECT_FALSE(std::filesystem::exists(dir / "secret-key"));
  EXPECT_TRUE(std::filesystem::exists(dir / "secret-store-keyring"));
  auto stored = KeyringBackend().Read();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->Text(), core::Base64Encode(key->View()));
}

// The local file system, noting when the marker's bytes and its folder reach the disk and
// whether the secret service held a secret then.
class MarkerWatch final : public os::testing::OverLocalFileSystem {
 public:
  class File final : public os::WritableFile {
   public:
    File(MarkerWatch& w, std::unique_ptr<os::WritableFile> f) : w_(w), f_(std::move(f)) {}
    core::Status Append(core::ByteView d) override { return f_->Append(d); }
    core::Status Sync() override {
      w_.synced_before_secret = w_.synced_before_secret || !SecretStored();
      return f_->Sync();
    }
    core::Status Close() override { return f_->Close(); }

   private:
    MarkerWatch& w_;
    std::unique_ptr<os::WritableFile> f_;
  };
  static bool SecretStored() {
    auto held = KeyringBackend().Read();
    return held && held->has_value();
  }
  core::Result<std::unique_ptr<os::WritableFile>> CreateNew(const std::string& path,
                                                            uint32_t perm) override {
    auto f = os::LocalFileSystem().CreateNew(path, perm);
    if (!f) return f;
    return std::unique_ptr<os::WritableFile>(std::make_unique<File>(*this, std::move(*f)));
  }
  core::Status SyncDir(const std::string& dir) override {
    dir_synced_before_secret = dir_synced_before_secret || !SecretStored();
    return os::LocalFileSystem().SyncDir(dir);
  }
  bool synced_before_secret = false;
  bool dir_synced_before_secret = false;
};

// After a power loss the marker must be there whenever the secret is: it reaches the disk,
// folder and all, before the secret service stores the secret.
TEST_F(KeyringBackendTest, TheMarkerIsOnTheDiskBeforeTheSecretIsStored) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("HOME")) / "synced" / "network.zelk.desktop";
  MarkerWatch watch;
  auto backend = SelectSecretBackend(dir, watch);
  SecretState state(*backend);
  ASSERT_TRUE(state.LoadSecretKey());
  EXPECT_TRUE(MarkerWatch::SecretStored());
  EXPECT_TRUE(std::filesystem::exists(dir / "secret-store-keyring"));
  EXPECT_TRUE(watch.synced_before_secret);
  EXPECT_TRUE(watch.dir_synced_before_secret);
}

TEST_F(KeyringBackendTest, AMissingEntryIsCreatedOnceAndReadBack) {
  KeyringBackend backend;
  auto missing = backend.Read();
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_FALSE(missing->has_value());

  std::string sealed;
  {
    SecretState first_run(backend);
    auto key = first_run.LoadSecretKey();
    ASSERT_TRUE(key) << key.error().Text();
    sealed = EncryptSecretPayload(*key, "wallet key").value();
  }
  auto stored = backend.Read();
  ASSERT_TRUE(stored && stored->has_value());
  const std::string text((*stored)->Text());
  EXPECT_EQ(text.size(), 44u);

  // A second creation is refused and the entry keeps its secret.
  EXPECT_FALSE(backend.Create(core::Base64Encode(core::Bytes(32, 9))));
  SecretState second_run(backend);
  EXPECT_TRUE(second_run.SafeStorageAvailable());
  auto key = second_run.LoadSecretKey();
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(core::Base64Encode(key->View()), text);
  EXPECT_EQ(DecryptSecretPayload(*key, sealed).value().Text(), "wallet key");
}

TEST_F(KeyringBackendTest, AForeignEntryIsReadWithBlanksAroundIt) {
  const std::string text = core::Base64Encode(core::Bytes(32, 0x42));
  StoreForeign("  " + text + "\n");
  KeyringBackend backend;
  SecretState state(backend);
  auto key = state.LoadSecretKey();
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(core::Base64Encode(key->View()), text);
}

TEST_F(KeyringBackendTest, AThirtyOneByteEntryIsRefusedAndLeftAlone) {
  const std::string text = core::Base64Encode(core::Bytes(31, 0x42));
  StoreForeign(text);
  KeyringBackend backend;
  SecretState state(backend);
  auto key = state.LoadSecretKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "secret key must be 32 bytes");
  EXPECT_FALSE(state.SafeStorageAvailable());
  auto stored = backend.Read();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->Text(), text);
}

}  // namespace
}  // namespace zelk::desktop::secret_store
