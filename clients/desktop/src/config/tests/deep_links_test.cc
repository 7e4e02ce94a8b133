#include "clients/desktop/src/config/deep_links.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

using Args = std::vector<std::string>;

TEST(DeepLinksTest, OnlyAnExactOstrelPrefixIsEmittedOnASecondStart) {
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ostrel link", {"ostrel://open/share/1"}, "ostrel://open/share/1"},
      {"upper case", {"OSTREL://x"}, std::nullopt},
      {"zelk link", {"zelk://open/share/1"}, std::nullopt},
      {"bare prefix", {"ostrel://"}, "ostrel://"},
      {"too short", {"ostrel:/"}, std::nullopt},
      {"first of two", {"--flag", "ostrel://a", "ostrel://b"}, "ostrel://a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecondStartDeepLink(c.args), c.want);
  }
}

TEST(DeepLinksTest, StartLinksAreThoseOfEitherScheme) {
  EXPECT_EQ(StartLinks({"zelk://a", "x", "OSTREL://b", "ostrel://c", "zelk:/d"}),
            (Args{"zelk://a", "ostrel://c"}));
}

TEST(DeepLinksTest, TheDesktopEntryNamesBothSchemesAndQuotesTheProgram) {
  std::string entry = DesktopEntry("/opt/my \"zelk\"/zelk_desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/my \\\"zelk\\\"/zelk_desktop\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zelk;x-scheme-handler/ostrel;\n"),
            std::string::npos);
  // The icon the package installs in the icon theme under the application's identifier.
  EXPECT_NE(entry.find("\nIcon=network.zelk.desktop\n"), std::string::npos);
}

}  // namespace
}  // namespace zelk::desktop
