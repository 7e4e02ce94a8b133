// The texts of the dialog that asks before an exit stops the miner, in the language of the
// interface (the page's document language: "zh-CN", "en", ...).
#pragma once

#include <string>
#include <string_view>

namespace zelk::desktop {

struct ExitDialogTexts {
  std::string title;
  std::string message;
  std::string cancel;
  std::string stop_and_quit;
};

// English for a language tag of English; the Chinese texts for Chinese, and for a tag that is
// empty or names a language the interface does not have (the page starts in Chinese).
ExitDialogTexts ExitDialogTextsFor(std::string_view language);

// The texts for the page's language when it names one the interface has, else for the
// language the shell's own texts follow (a busy page may not answer in time).
ExitDialogTexts ExitDialogTextsFor(std::string_view page_language, std::string_view shell_language);

}  // namespace zelk::desktop
