#include "clients/desktop/src/shell/start_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::desktop {
namespace {

// The line's marks as name and moment, in the order it gives them; empty when it is not a
// marks line.
std::vector<std::pair<std::string, double>> ReadMarks(const std::string& line) {
  std::istringstream in(line);
  std::string start, marks;
  in >> start >> marks;
  if (start != "start" || marks != "marks") return {};
  std::vector<std::pair<std::string, double>> out;
  for (std::string field; in >> field;) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos) return {};
    out.emplace_back(field.substr(0, eq), std::stod(field.substr(eq + 1)));
  }
  return out;
}

double MarkOf(const std::vector<std::pair<std::string, double>>& marks, const std::string& name) {
  for (const auto& [n, at] : marks) {
    if (n == name) return at;
  }
  return -1;
}

// Every moment of the start, those after the load on the program's thread included, in the
// order they come, each taken once: a test run sets each against the page's navigation.
TEST(StartMarksTest, TheLineNamesEveryMomentInItsOrderEachTakenOnce) {
  const std::vector<std::string> names = {"main",  "ready", "view", "loading",
                                          "shown", "setup", "tray"};
  const auto none = ReadMarks(StartMarksLine());
  ASSERT_EQ(none.size(), names.size()) << StartMarksLine();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(none[i].first, names[i]);
    EXPECT_EQ(none[i].second, 0) << names[i] << " was taken before this test took any";
  }

  MarkStart(StartMark::kViewMade);
  MarkStart(StartMark::kWindowShown);
  MarkStart(StartMark::kTrayDone);
  const auto first = ReadMarks(StartMarksLine());
  const double wall_ms = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  for (const char* taken : {"view", "shown", "tray"}) {
    EXPECT_GT(MarkOf(first, taken), wall_ms - 60'000) << taken;
    EXPECT_LE(MarkOf(first, taken), wall_ms + 1) << taken;
  }
  for (const char* left : {"main", "ready", "loading", "setup"}) {
    EXPECT_EQ(MarkOf(first, left), 0) << left;
  }
  EXPECT_LE(MarkOf(first, "view"), MarkOf(first, "shown"));
  EXPECT_LE(MarkOf(first, "shown"), MarkOf(first, "tray"));

  // A mark taken again keeps its first moment; one taken later comes after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  MarkStart(StartMark::kTrayDone);
  MarkStart(StartMark::kSetupDone);
  const auto again = ReadMarks(StartMarksLine());
  EXPECT_EQ(MarkOf(again, "tray"), MarkOf(first, "tray"));
  EXPECT_GE(MarkOf(again, "setup"), MarkOf(first, "tray") + 4);
}

}  // namespace
}  // namespace zelk::desktop
