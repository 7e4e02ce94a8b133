// The shell's own texts, which it shows before and beside the page: the tray menu, the exit
// dialog and the action of a desktop notification, in the interface's language. Each text is
// also the text of a key of the interface's tables (the key is named beside it), which a test
// holds them to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::desktop {

struct TrayTexts {
  std::string show;            // "tray_show"
  std::string mining;          // "tray_mining"
  std::string stop_mining;     // "tray_stop_mining"
  std::string mining_stopped;  // "tray_mining_stopped"
  std::string quit;            // "tray_quit"
};

// "en" or "zh" for a language tag ("zh-CN", "en", "EN_gb"): the interface's language; an empty
// tag or one of another language gives `fallback`.
std::string ShellLanguage(std::string_view tag, std::string_view fallback);

// The system's language as the page resolves it when set to follow the system: the first of
// its preferred languages that is Chinese or English, else English.
std::string SystemShellLanguage();

// The system's preferred languages for the page: the locale names of `names` (as glib gives
// them: "zh_CN.UTF-8", "zh_CN", "zh", "C") without their codeset or modifier, without "C" and
// "POSIX", each once, in their order. The page's web engine reads only the C library's locale,
// which ignores LANGUAGE, so without these the page and the shell could disagree.
std::vector<std::string> PageLanguagesOf(const char* const* names);

// PageLanguagesOf the system's language names.
std::vector<std::string> SystemPageLanguages();

TrayTexts TrayTextsFor(std::string_view language);

// The label of a desktop notification's action that opens the window ("tray_notify_open").
std::string NotificationOpenText(std::string_view language);

}  // namespace zelk::desktop
