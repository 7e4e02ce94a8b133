// A said error keeps its English text and carries its interface key and values to the page's
// answer; every key the native side says exists in both of the interface's tables.
#include "clients/desktop/src/command/said_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "clients/desktop/src/command/call_message.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;

TEST(SaidErrorTest, KeepsItsTextAndCarriesItsKeyToTheAnswer) {
  core::Error said =
      SaidError("min_err_disk_min", {{"free", "9 GiB"}, {"min", "100 GiB"}}, "disk short");
  EXPECT_EQ(said.Text(), "disk short");
  EXPECT_EQ(
      json::parse(ErrorAnswer(said)),
      json::parse(
          R"({"error":"disk short","text":{"key":"min_err_disk_min","values":{"free":"9 GiB","min":"100 GiB"}}})"));
  // Wrapped again, it still names its text; a plain error names none.
  core::Error wrapped = core::Error::Wrap("start", said);
  EXPECT_EQ(SaidOf(wrapped)->at("key"), "min_err_disk_min");
  EXPECT_EQ(json::parse(ErrorAnswer(core::Error::New("plain"))),
            json::parse(R"({"error":"plain"})"));
  EXPECT_FALSE(SaidOf(core::Error::New("plain")));
  // Values that are no object are none.
  EXPECT_EQ(SaidOf(SaidError("min_err_need_wallet", json::array({1}), "x"))->at("values"),
            json::object());
}

// Every key a native source says (SaidError("key", ...)) is in both tables.
TEST(SaidErrorTest, EveryKeyTheNativeSideSaysIsInBothTables) {
  const std::filesystem::path ui(ZELK_UI_DIR);
  json tables[2];
  int i = 0;
  for (const char* locale : {"en", "zh"}) {
    std::ifstream in(ui / "src" / "texts" / (std::string(locale) + ".json"));
    tables[i++] = json::parse(in, nullptr, false);
  }
  ASSERT_TRUE(tables[0].is_object() && tables[1].is_object());
  std::set<std::string> keys;
  const std::regex said(R"re(SaidError\(\s*"([a-z0-9_]+)")re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZELK_DESKTOP_SRC)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cc") continue;
    if (entry.path().parent_path().filename() == "tests") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator m(source.begin(), source.end(), said), end; m != end; ++m) {
      keys.insert((*m)[1].str());
    }
  }
  EXPECT_GE(keys.size(), 10u);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(tables[0].contains(key));
    EXPECT_TRUE(tables[1].contains(key));
  }
}

}  // namespace
}  // namespace zelk::desktop
