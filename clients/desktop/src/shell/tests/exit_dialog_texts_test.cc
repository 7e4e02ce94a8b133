// The exit dialog speaks the interface's language.
#include "clients/desktop/src/shell/exit_dialog_texts.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(ExitDialogTextsTest, FollowTheInterfaceLanguage) {
  struct Case {
    std::string language, title, cancel, stop;
  } cases[] = {
      {"en", "Quit Zelk", "Cancel", "Stop mining and quit"},
      {"en-US", "Quit Zelk", "Cancel", "Stop mining and quit"},
      {"EN_gb", "Quit Zelk", "Cancel", "Stop mining and quit"},
      {"zh-CN", "退出 Zelk", "取消", "停止挖矿并退出"},
      {"zh", "退出 Zelk", "取消", "停止挖矿并退出"},
      // No answer from the page, or a language it does not have: the page's first language.
      {"", "退出 Zelk", "取消", "停止挖矿并退出"},
      {"fr", "退出 Zelk", "取消", "停止挖矿并退出"},
      {"english", "退出 Zelk", "取消", "停止挖矿并退出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ExitDialogTexts texts = ExitDialogTextsFor(c.language);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.cancel, c.cancel);
    EXPECT_EQ(texts.stop_and_quit, c.stop);
    EXPECT_FALSE(texts.message.empty());
  }
  EXPECT_NE(ExitDialogTextsFor("en").message, ExitDialogTextsFor("zh-CN").message);
  EXPECT_NE(ExitDialogTextsFor("en").message.find("mining"), std::string::npos);
}

// A page that does not answer in time (a busy page process) leaves the language the shell's
// texts already follow, not the page's first one.
TEST(ExitDialogTextsTest, AnUnansweredPageLeavesTheShellsLanguage) {
  struct Case {
    std::string page, shell, title;
  } cases[] = {
      {"", "en", "Quit Zelk"},
      {"fr", "en", "Quit Zelk"},
      {"zh-CN", "en", "退出 Zelk"},
      {"en", "zh", "Quit Zelk"},
      {"", "zh", "退出 Zelk"},
      {"", "", "退出 Zelk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " / " + c.shell);
    EXPECT_EQ(ExitDialogTextsFor(c.page, c.shell).title, c.title);
  }
}

}  // namespace
}  // namespace zelk::desktop
