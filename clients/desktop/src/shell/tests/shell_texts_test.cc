// The shell's own texts follow the interface's language, and each is its key's text in both of
// the interface's tables.
#include "clients/desktop/src/shell/shell_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clients/desktop/src/shell/exit_dialog_texts.h"
#include "clients/desktop/src/shell/tests/ui_texts.h"

namespace zelk::desktop {
namespace {

// The primary part of the tag decides, whatever its case, region or codeset: EN_gb gives en over
// the fallback zh, and zh_TW.UTF-8 gives zh over en. An empty tag or another language, such as fr,
// gives the fallback as it is, even an empty one.
TEST(ShellTextsTest, NameTheInterfaceLanguageOfATag) {
  struct Case {
    std::string tag, fallback, want;
  } cases[] = {
      {"en", "zh", "en"},    {"en-US", "zh", "en"}, {"EN_gb", "zh", "en"},
      {"zh-CN", "en", "zh"}, {"zh", "en", "zh"},    {"zh_TW.UTF-8", "en", "zh"},
      {"", "en", "en"},      {"fr", "zh", "zh"},    {"english", "en", "en"},
      {"C", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(ShellLanguage(c.tag, c.fallback), c.want);
  }
  // This depends on the machine's locale, so the test can only require one of the two languages.
  const std::string system = SystemShellLanguage();
  EXPECT_TRUE(system == "en" || system == "zh") << system;
}

// Each text and the key whose text it is.
std::vector<std::pair<std::string, std::string>> Keyed(const std::string& language) {
  TrayTexts tray = TrayTextsFor(language);
  ExitDialogTexts exit = ExitDialogTextsFor(language);
  // The rows keep one order for either language, because the last test compares the two lists
  // index by index. A text without a row here goes unchecked.
  return {{"tray_show", tray.show},
          {"tray_mining", tray.mining},
          {"tray_stop_mining", tray.stop_mining},
          {"tray_mining_stopped", tray.mining_stopped},
          {"tray_quit", tray.quit},
          {"tray_notify_open", NotificationOpenText(language)},
          {"tray_exit_title", exit.title},
          {"tray_exit_message", exit.message},
          {"tray_exit_cancel", exit.cancel},
          {"tray_exit_stop", exit.stop_and_quit}};
}

TEST(ShellTextsTest, GiveThePageTheSystemsLanguagesWithoutCodesetsOrTheCLocale) {
  struct Case {
    // Only the pointer is passed on, without a count, so nullptr must end each list.
    std::vector<const char*> names;
    std::vector<std::string> want;
  } cases[] = {
      {{"zh_CN", "zh", "C", nullptr}, {"zh_CN", "zh"}},
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C", nullptr}, {"zh_CN", "zh"}},
      {{"sr_RS@latin", "sr_RS", "sr", "POSIX", nullptr}, {"sr_RS", "sr"}},
      {{"C", nullptr}, {}},
      {{nullptr}, {}},
  };
  for (const Case& c : cases) {
    // The length, terminator included, tells which row failed: 4, 6, 5, 2 or 1.
    EXPECT_EQ(PageLanguagesOf(c.names.data()), c.want) << c.names.size();
  }
}

TEST(ShellTextsTest, AreTheTextsOfTheirKeysInBothTables) {
  for (const std::string language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    testing::Texts table(language);
    for (const auto& [key, text] : Keyed(language)) {
      SCOPED_TRACE(key);
      // Two empty texts would compare equal below, so emptiness is checked on its own.
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text, table(key));
    }
  }
  // The two languages differ everywhere but in the product's name.
  const auto en = Keyed("en"), zh = Keyed("zh");
  for (size_t i = 0; i < en.size(); ++i) EXPECT_NE(en[i].second, zh[i].second) << en[i].first;
}

}  // namespace
}  // namespace zelk::desktop
