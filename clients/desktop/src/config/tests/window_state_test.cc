/*
 * Saves a state and reads it back, then overwrites the same file with damaged texts and at last
 * removes it, expecting no state from each.
 */
#include "clients/desktop/src/config/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zelk::desktop {
namespace {

TEST(WindowStateTest, SavedStateReadsBack) {
  auto file = std::filesystem::temp_directory_path() /
              ("window_state_" + std::to_string(::getpid()) + ".json");
  // x and y are both set, y below zero, and the comparison covers every member, so one lost on the
  // way shows up wherever its value here differs from the default.
  WindowState s{800, 900, 10, -20, true, false, true, false};
  ASSERT_TRUE(SaveWindowState(file, s));
  EXPECT_EQ(LoadWindowState(file), s);
  struct Case {
    const char* name;
    const char* text;
  };
  const Case bad[] = {{"not json", "{"},
                      {"no main", R"({"other": {}})"},
                      {"zero width", R"({"main": {"width": 0, "height": 5}})"},
                      {"text size", R"({"main": {"width": "5", "height": 5}})"}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    std::ofstream(file) << c.text;
    EXPECT_FALSE(LoadWindowState(file).has_value());
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(LoadWindowState(file).has_value());
}

}  // namespace
}  // namespace zelk::desktop
