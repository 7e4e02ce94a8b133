// The interface's texts as a window test reads them: the text tables of the web interface
// (ZELK_UI_DIR, the interface's project folder, defined by the test executable), so that a test
// names what a person reads by its key and follows the tables when a text changes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace zelk::desktop::testing {

// The interface's texts in one language, as the person reads them.
class Texts {
 public:
  explicit Texts(const std::string& locale) : locale_(locale) {
    std::ifstream in(std::filesystem::path(ZELK_UI_DIR) / "src" / "texts" / (locale + ".json"));
    texts_ = nlohmann::json::parse(in, nullptr, false);
  }
  const std::string& Locale() const { return locale_; }
  // The text of `key`; the key itself when it has none (the check that reads it then fails).
  std::string operator()(const std::string& key) const {
    return texts_.is_object() && texts_.contains(key) ? texts_[key].get<std::string>() : key;
  }
  // The text of `key` with its placeholders' values.
  std::string Fill(const std::string& key, const std::map<std::string, std::string>& values) const {
    std::string text = (*this)(key);
    for (const auto& [name, value] : values) {
      const std::string mark = "{" + name + "}";
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }
  // The sidebar's entries (named in the navigation's own table, not in the text files).
  std::string Nav(const std::string& id) const {
    static const std::map<std::string, std::pair<std::string, std::string>> kNav = {
        {"dashboard", {"Overview", "概览"}},      {"wallets", {"Wallet", "钱包"}},
        {"data", {"Data", "数据"}},               {"collections", {"Collections", "集合"}},
        {"agentkeys", {"Agent Key", "Agent Key"}}, {"mining", {"Mining", "挖矿"}},
        {"miningconfig", {"Mining config", "挖矿配置"}}, {"settings", {"Settings", "设置"}}};
    const auto& names = kNav.at(id);
    return locale_ == "zh" ? names.second : names.first;
  }

 private:
  std::string locale_;
  nlohmann::json texts_;
};

// The quoted field of a control line.
inline std::string Q(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace zelk::desktop::testing
