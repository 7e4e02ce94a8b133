/*
 * Checks link recognition against small argument lists, the text of the desktop entry, and its
 * replacement on disk. The first three tests work on strings alone; the last writes to a real
 * temporary folder, injects failures through FaultFileSystem and removes the folder at the end.
 */
#include "clients/desktop/src/config/deep_links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/tests/fault_file_system.h"

namespace zelk::desktop {
namespace {

using Args = std::vector<std::string>;

TEST(DeepLinksTest, OnlyAnExactOstrelPrefixIsEmittedOnASecondStart) {
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> want;
  };
  // The first-of-two case shows that an argument which is no link is passed over and that the
  // search ends at the first match. The bare prefix is exactly 9 bytes, the least length
  // SecondStartDeepLink accepts.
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

// The desktop entry rewritten on a full disk: the write fails saying so and the entry before
// stays whole.
TEST(DeepLinksTest, ADesktopEntryThatCannotBeWrittenKeepsTheOneBefore) {
  // The process id keeps runs at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("desktop-entry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path entry = dir / "network.zelk.desktop.desktop";
  ASSERT_TRUE(WriteDesktopEntry(dir, "/opt/zelk/old"));
  // Each step fails at a different point of the atomic write, and after each the old entry must
  // read back byte for byte.
  for (os::testing::FaultStep step : {os::testing::FaultStep::kAppend, os::testing::FaultStep::kSync,
                                      os::testing::FaultStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    os::testing::FaultFileSystem full(step, ENOSPC);
    auto written = WriteDesktopEntry(dir, "/opt/zelk/new", full);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().Text().find("no space left on device"), std::string::npos);
    std::ifstream in(entry);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), DesktopEntry("/opt/zelk/old"));
  }
  // With no fault injected the same call replaces the entry, so the failed attempts left nothing
  // behind that blocks a later write.
  ASSERT_TRUE(WriteDesktopEntry(dir, "/opt/zelk/new"));
  std::ifstream in(entry);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), DesktopEntry("/opt/zelk/new"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::desktop
