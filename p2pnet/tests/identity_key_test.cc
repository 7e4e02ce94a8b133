// The identity key file: created once (file 0600 in a 0700 directory), read back as the same
// identity, replaced only when it is gone, and never replaced when it cannot be read.
#include "p2pnet/identity_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/libp2p/peer/peer_id.h"

namespace zelk::p2pnet {
namespace {

namespace fs = std::filesystem;

class IdentityKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("p2pnet-key-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

std::string IdOf(const libp2p::PrivateKey& k) {
  return libp2p::PeerId::FromPublicKey(k.Public()).ToString();
}

TEST_F(IdentityKeyTest, CreatedOnceAndKept) {
  const std::string path = (dir_ / "nested" / "identity.key").string();
  auto first = LoadOrCreateKey(path);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->type(), libp2p::KeyType::kEd25519);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto again = LoadOrCreateKey(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(IdOf(*again), IdOf(*first));

  fs::remove(path);
  auto fresh = LoadOrCreateKey(path);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(IdOf(*fresh), IdOf(*first));
}

TEST_F(IdentityKeyTest, EmptyPathGivesAFreshKeyEachTime) {
  auto a = LoadOrCreateKey("");
  auto b = LoadOrCreateKey("");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(IdOf(*a), IdOf(*b));
}

TEST_F(IdentityKeyTest, AnUnreadableKeyFileIsNeverReplaced) {
  fs::create_directories(dir_);
  const std::string path = (dir_ / "identity.key").string();
  // A read that fails for another reason than a missing file: here the file is larger than any
  // key record, and (when the test does not run as root) it has no read permission either.
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(100 * 1024, 'k');
  }
  if (geteuid() != 0) fs::permissions(path, fs::perms::none);
  auto got = LoadOrCreateKey(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("read identity key " + path + ": "))
      << got.error().Text();
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(path), 100u * 1024);
}

TEST_F(IdentityKeyTest, AFileThatIsNoKeyIsAnError) {
  fs::create_directories(dir_);
  const std::string path = (dir_ / "identity.key").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "not a key";
  }
  auto got = LoadOrCreateKey(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("identity key " + path + ": ")) << got.error().Text();
}

}  // namespace
}  // namespace zelk::p2pnet
