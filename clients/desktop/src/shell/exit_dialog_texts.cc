/*
 * Picks the exit dialog's wording from a language tag, comparing only its primary part; the
 * two-argument form first lets ShellLanguage settle which tag counts.
 */
#include "clients/desktop/src/shell/exit_dialog_texts.h"

#include <cctype>

#include "clients/desktop/src/shell/shell_texts.h"

namespace zelk::desktop {

ExitDialogTexts ExitDialogTextsFor(std::string_view language) {
  std::string primary;
  // Cuts at the first hyphen or underscore and lowers the case, so "EN_us" and "en-GB" both become
  // "en".
  for (char c : language.substr(0, language.find_first_of("-_"))) {
    primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (primary == "en") {
    return {"Quit Zelk",
            "Quitting the app stops mining on this computer. To close only the window, choose "
            "\"Cancel\" (mining keeps running in the background).",
            "Cancel", "Stop mining and quit"};
  }
  // Values fill the struct by position: title, message, cancel, stop_and_quit.
  return {"退出 Zelk",
          "退出应用会停止本机挖矿。如果只是想关闭窗口，点「取消」即可（挖矿会继续在后台运行）。",
          "取消", "停止挖矿并退出"};
}

ExitDialogTexts ExitDialogTextsFor(std::string_view page_language, std::string_view shell_language) {
  return ExitDialogTextsFor(ShellLanguage(page_language, shell_language));
}

}  // namespace zelk::desktop
