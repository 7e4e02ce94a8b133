#include "clients/desktop/src/kept_state/kept_state_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/os/tests/process_temp_dir.h"

namespace zelk::desktop::kept_state {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class KeptStateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::testing::ProcessTempDir() /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = std::make_shared<KeptState>(dir_);
    for (Command& c : KeptStateCommands(state_)) commands_[c.name] = std::move(c);
  }
  core::Result<nlohmann::ordered_json> Run(const std::string& name, const json& args) {
    return commands_.at(name).run(args);
  }
  fs::path dir_;
  std::shared_ptr<KeptState> state_;
  std::map<std::string, Command> commands_;
};

TEST_F(KeptStateCommandsTest, KeepsTheDocumentAndAnswersItAtTheNextStart) {
  EXPECT_TRUE(commands_.at("state_keep").async);
  EXPECT_TRUE(commands_.at("state_kept").async);
  auto none = Run("state_kept", {{"unreadable", nullptr}});
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)["document"].is_null());
  EXPECT_EQ((*none)["setAside"], nlohmann::ordered_json::array());

  ASSERT_TRUE(Run("state_keep", {{"document", R"({"wallets":[1]})"}}));
  auto kept = Run("state_kept", {{"unreadable", nullptr}});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["document"], R"({"wallets":[1]})");
  EXPECT_EQ((*kept)["generation"], "current");
  EXPECT_GT((*kept)["savedAtUnix"].get<int64_t>(), 1700000000);

  auto refused = Run("state_keep", {{"document", 5}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("invalid args `document` for command `state_keep`"),
            std::string::npos);
}

TEST_F(KeptStateCommandsTest, KeepsWhatThePageCouldNotReadInAFileOfItsOwn) {
  auto answer = Run("state_kept", {{"unreadable", "{\"wallets\": [tru"}});
  ASSERT_TRUE(answer);
  ASSERT_EQ((*answer)["setAside"].size(), 1u);
  const fs::path aside = (*answer)["setAside"][0].get<std::string>();
  EXPECT_EQ(aside.parent_path(), dir_);
  EXPECT_TRUE(aside.filename().string().starts_with("page-state.unreadable-"));
  std::ifstream in(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "{\"wallets\": [tru");
}

}  // namespace
}  // namespace zelk::desktop::kept_state
