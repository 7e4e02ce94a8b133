/*
 * Drives state_keep and state_kept through the command table against real files, in a directory
 * named after the test. The fixture empties that directory, builds a KeptState on it and indexes
 * its commands by name; Run calls one directly. The last test builds a KeptState of its own for
 * each case, because it has to call ReadAtStart first and change the file between that read and
 * the answers.
 */
#include "clients/desktop/src/kept_state/kept_state_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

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
    // std::move is only a cast, so c.name is still whole when it serves as the key; the assignment
    // takes it afterwards.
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
  // The command stamps with the real clock, so the test can only ask for a time later than a past
  // moment.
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

// The kept file as a state document naming `appearance` leaves it, saved at `saved_at`.
std::string KeptFileText(const std::string& appearance, int64_t saved_at) {
  const json state = {{"appearance", appearance}};
  const json kept = {{"version", 1}, {"keys", {{"zelk_desktop_state_v1", state.dump()}}}};
  return EncodeKeptState(kept.dump(), saved_at);
}

void WriteText(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file when the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The start reads the kept file once, before the window: the page's first answer is the
// document read then (the file is not read again), its later answers and any after a keep are
// read from the file, and a damaged current file is put aside by the first answer as before.
TEST_F(KeptStateCommandsTest, ThePagesFirstAnswerIsTheDocumentTheStartRead) {
  const fs::path current = dir_ / std::string(kKeptStateFile);
  const fs::path previous = dir_ / std::string(kPreviousFile);
  struct Case {
    std::string name;
    bool current_damaged;
    bool keep_first;
    // What the first and the second answer hold: the start's read or the file's text after it.
    std::string first, second;
  };
  // In the first case the start holds "dark" and the file then says "light": the first answer
  // gives the held text, the second the file's. In the second case the keep drops the held text,
  // so both answers come from the newly written file. In the third the start finds only the
  // previous generation good and holds nothing, so the first answer's read renames the current
  // file aside.
  const std::vector<Case> cases = {
      {"read once at start", false, false, "dark", "light"},
      {"a keep before the first answer", false, true, "kept", "kept"},
      {"a damaged current generation", true, false, "previous-light", "previous-light"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteText(previous, KeptFileText("previous-light", 1700000000));
    // The damaged header has all its fields; "00" is simply not the digest of "{}".
    WriteText(current, c.current_damaged ? std::string("zelk-kept-state 1 1 00\n{}")
                                         : KeptFileText("dark", 1700000100));
    auto state = std::make_shared<KeptState>(dir_);
    std::map<std::string, Command> commands;
    for (Command& command : KeptStateCommands(state)) commands[command.name] = std::move(command);
    // In the damaged case the previous document is found, but "previous-light" is neither "light"
    // nor "dark", so no appearance comes back.
    EXPECT_EQ(state->ReadAtStart(), c.current_damaged ? std::nullopt
                                                      : std::optional<std::string>("dark"));
    // Written behind the start's back: only a read of the file sees it.
    if (!c.current_damaged) WriteText(current, KeptFileText("light", 1700000200));
    if (c.keep_first) {
      const json kept = {{"version", 1}, {"keys", {{"zelk_desktop_state_v1", "kept"}}}};
      ASSERT_TRUE(commands.at("state_keep").run({{"document", kept.dump()}}));
    }
    for (const std::string& want : {c.first, c.second}) {
      auto answer = commands.at("state_kept").run({{"unreadable", nullptr}});
      ASSERT_TRUE(answer);
      const json keys = json::parse((*answer)["document"].get<std::string>())["keys"];
      const std::string held = keys["zelk_desktop_state_v1"].get<std::string>();
      // The keep stores the bare word "kept", which json::parse would throw on, so it is compared
      // as it is.
      EXPECT_EQ(held == "kept" ? held : json::parse(held)["appearance"].get<std::string>(), want);
    }
    auto answer = commands.at("state_kept").run({{"unreadable", nullptr}});
    ASSERT_TRUE(answer);
    // A third answer still lists the one path: answering does not empty the list, and with the
    // current file gone there is nothing more to rename.
    EXPECT_EQ((*answer)["setAside"].size(), c.current_damaged ? 1u : 0u);
    EXPECT_EQ((*answer)["generation"], c.current_damaged ? "previous" : "current");
  }
}

}  // namespace
}  // namespace zelk::desktop::kept_state
