/*
 * Holds the shell's light and dark background constants to the interface's own style sheet, read
 * from the UI source folder. The choice between them is then tested against those same constants,
 * so a colour changed on one side alone fails only the style sheet test. Theme names are judged
 * separately, by how they end.
 */
#include "clients/desktop/src/shell/start_backdrop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace zelk::desktop {
namespace {

// The "--bg" token of the style sheet's block that starts with `selector`.
std::optional<Rgba> PageBackground(const std::string& css, const std::string& selector) {
  // The space and brace close the selector, so ":root" cannot match the longer
  // ":root[data-appearance" block.
  const size_t block = css.find(selector + " {");
  if (block == std::string::npos) return std::nullopt;
  std::smatch m;
  const std::string rest = css.substr(block, css.find('}', block) - block);
  // Only six hex digits and a semicolon match; a shorthand such as #fff gives nullopt, which fails
  // the comparison.
  if (!std::regex_search(rest, m, std::regex(R"(--bg:\s*(#[0-9a-fA-F]{6});)"))) return std::nullopt;
  return ParseBackdropColor(m[1].str());
}

TEST(StartBackdropTest, IsThePagesBackgroundInEachTheme) {
  std::ifstream in(std::string(ZELK_UI_DIR) + "/src/styles/tokens.css");
  const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(PageBackground(css, ":root"), kPageBackgroundLight);
  EXPECT_EQ(PageBackground(css, ":root[data-appearance=\"dark\"]"), kPageBackgroundDark);
}

TEST(StartBackdropTest, TheStoredChoiceHoldsElseTheSystemsScheme) {
  struct Case {
    std::optional<std::string_view> stored;
    bool system_dark;
    Rgba want;
  };
  const Case cases[] = {
      {"dark", false, kPageBackgroundDark},       {"dark", true, kPageBackgroundDark},
      {"light", true, kPageBackgroundLight},      {"light", false, kPageBackgroundLight},
      {std::nullopt, true, kPageBackgroundDark},  {std::nullopt, false, kPageBackgroundLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored.value_or("none")) + (c.system_dark ? " / dark" : " / light"));
    EXPECT_EQ(StartBackdrop(c.stored, c.system_dark), c.want);
  }
}

// The word counts in any case, but only as the last part after ":" or "-": Mint-Y-Dark is dark,
// dark-mode-light is not.
TEST(StartBackdropTest, DarkThemeNames) {
  for (const char* dark : {"Adwaita:dark", "Adwaita-dark", "Mint-Y-Dark", "HighContrast:DARK"}) {
    EXPECT_TRUE(ThemeNameIsDark(dark)) << dark;
  }
  for (const char* light : {"Adwaita", "", "Darkness", "dark-mode-light", "Adwaita:light"}) {
    EXPECT_FALSE(ThemeNameIsDark(light)) << light;
  }
}

}  // namespace
}  // namespace zelk::desktop
