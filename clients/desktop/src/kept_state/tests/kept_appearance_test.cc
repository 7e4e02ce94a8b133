/*
 * Runs KeptAppearance over a table of kept documents and compares each answer with the expected
 * word, or with nothing. Kept builds most inputs by wrapping a state text in the outer document;
 * the others are raw texts that lack that shape.
 */
#include "clients/desktop/src/kept_state/kept_appearance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::desktop::kept_state {
namespace {

// A kept document as the page writes it, its state document under its key as text.
std::string Kept(const std::string& state, const std::string& key = "zelk_desktop_state_v1") {
  // The second key carries a "dark" of its own, so a lookup that ignored the key names would fail
  // the "no state document" case. The state goes in as a string, so its quotes are escaped in the
  // dumped text.
  return nlohmann::json{{"version", 1},
                        {"keys", {{key, state}, {"zelk_upload_queue_v1", R"({"appearance":"dark"})"}}}}
      .dump();
}

TEST(KeptAppearanceTest, NamesOnlyALightOrDarkChoiceOfTheStateDocument) {
  struct Case {
    const char* name;
    std::string kept;
    std::optional<std::string> want;
  };
  // Two broken states show how far the reading goes: a stray comma before the value gives nothing,
  // a cut after it still gives "dark".
  const std::vector<Case> cases = {
      {"dark", Kept(R"({"wallets":[{"name":"a"}],"appearance":"dark","language":"en"})"), "dark"},
      {"light", Kept(R"({"appearance":"light"})"), "light"},
      {"system", Kept(R"({"appearance":"system"})"), std::nullopt},
      {"another word", Kept(R"({"appearance":"Dark"})"), std::nullopt},
      {"not a text", Kept(R"({"appearance":1})"), std::nullopt},
      {"none named", Kept(R"({"language":"en"})"), std::nullopt},
      {"only deeper", Kept(R"({"form":{"appearance":"dark"}})"), std::nullopt},
      {"unreadable before the value", Kept(R"({"wallets":[,"appearance":"dark"})"), std::nullopt},
      {"state document not an object", Kept(R"(["appearance","dark"])"), std::nullopt},
      {"no state document", Kept(R"({"appearance":"dark"})", "other_key"), std::nullopt},
      {"state document cut after the value", Kept(R"({"appearance":"dark","wal)"), "dark"},
      {"not JSON", "zelk-kept-state", std::nullopt},
      {"empty", "", std::nullopt},
      {"keys not an object", R"({"version":1,"keys":["zelk_desktop_state_v1"]})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeptAppearance(c.kept), c.want);
  }
}

}  // namespace
}  // namespace zelk::desktop::kept_state
