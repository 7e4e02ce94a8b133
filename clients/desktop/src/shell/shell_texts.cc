/*
 * Reduces locale names to the two languages the shell has texts for, and picks those texts.
 * ShellLanguage is the shared step: the system lookup tries it on each name with an empty fallback
 * to tell a miss, while the text getters pass "en", so an unknown tag reads as English.
 * PageLanguagesOf keeps other languages and regions too.
 */
#include "clients/desktop/src/shell/shell_texts.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace zelk::desktop {

std::string ShellLanguage(std::string_view tag, std::string_view fallback) {
  std::string primary;
  // "zh_CN.UTF-8" is cut at the underscore to "zh"; a tag without a separator is taken whole.
  for (char c : tag.substr(0, tag.find_first_of("-_.@"))) {
    primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (primary == "en" || primary == "zh") return primary;
  return std::string(fallback);
}

std::string SystemShellLanguage() {
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    std::string language = ShellLanguage(*name, "");
    if (!language.empty()) return language;
  }
  return "en";
}

std::vector<std::string> PageLanguagesOf(const char* const* names) {
  std::vector<std::string> out;
  for (const char* const* name = names; name != nullptr && *name != nullptr; ++name) {
    const std::string_view full(*name);
    std::string language(full.substr(0, full.find_first_of(".@")));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    // "zh_CN.UTF-8" and "zh_CN" both arrive as "zh_CN" and are entered once; "zh" remains an entry
    // of its own.
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
  }
  return out;
}

std::vector<std::string> SystemPageLanguages() { return PageLanguagesOf(g_get_language_names()); }

TrayTexts TrayTextsFor(std::string_view language) {
  if (ShellLanguage(language, "en") == "zh") {
    return {"显示主窗口", "打开挖矿页", "停止挖矿", "挖矿：已停止", "退出 Zelk"};
  }
  return {"Show main window", "Open mining page", "Stop mining", "Mining: stopped", "Quit Zelk"};
}

std::string NotificationOpenText(std::string_view language) {
  return ShellLanguage(language, "en") == "zh" ? "打开" : "Open";
}

}  // namespace zelk::desktop
