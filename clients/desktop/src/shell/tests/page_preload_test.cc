/*
 * Checks how loaded library paths are turned into the value of the preload variable, and how that
 * variable is set and taken out again. Made-up paths cover the matching rules, then the libraries
 * of the running test process show that real paths fit them. The last test changes the environment
 * of its own process, so it needs the variable unset at the start and leaves it unset at the end.
 */
#include "clients/desktop/src/shell/page_preload.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::desktop {
namespace {

TEST(PagePreloadTest, NamesEachWantedLibraryByItsLoadedPath) {
  const std::string_view wanted[] = {"libvoice.so", "libtables.so"};
  struct Case {
    const char* name;
    std::vector<std::string> loaded;
    // No match is nullopt, not an empty string, and the comparison tells the two apart.
    std::optional<std::string> want;
  };
  // In the last case a blank and a colon rule out the first two paths. The later libtables.so.3 is
  // still taken, so a refused path does not end the search for its name.
  const Case cases[] = {
      {"none loaded", {"/lib/libc.so.6", "/lib/libglib-2.0.so.0"}, std::nullopt},
      {"one, versioned", {"/lib/libc.so.6", "/lib/libvoice.so.1"}, "/lib/libvoice.so.1"},
      {"one, unversioned", {"/usr/lib/libvoice.so"}, "/usr/lib/libvoice.so"},
      {"both, in the wanted order",
       {"/lib/libtables.so.2.1", "/lib/libvoice.so.1"},
       "/lib/libvoice.so.1:/lib/libtables.so.2.1"},
      {"a longer name is another library", {"/lib/libvoice.so_extra.1", "/lib/libvoicex.so"},
       std::nullopt},
      {"a folder of that name is not the library", {"/lib/libvoice.so/libother.so.1"},
       std::nullopt},
      {"a path the list cannot carry is left out",
       {"/opt/my libs/libvoice.so.1", "/opt/a:b/libtables.so.1", "/lib/libtables.so.3"},
       "/lib/libtables.so.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PagePreloadList(c.loaded, wanted), c.want);
  }
}

TEST(PagePreloadTest, TheLoadedLibrariesAreNamedByTheirPaths) {
  const std::vector<std::string> loaded = LoadedLibraries();
  ASSERT_FALSE(loaded.empty());
  bool glib = false;
  for (const std::string& path : loaded) {
    EXPECT_EQ(path.front(), '/') << path;
    glib = glib || path.find("/libglib-2.0.so") != std::string::npos;
  }
  EXPECT_TRUE(glib);  // this test links GLib
  const std::string_view wanted[] = {"libglib-2.0.so"};
  const std::optional<std::string> list = PagePreloadList(loaded, wanted);
  ASSERT_TRUE(list.has_value());
  EXPECT_NE(list->find("/libglib-2.0.so"), std::string::npos);
}

// The variable is set only for the window's processes, and a person's own stands.
TEST(PagePreloadTest, SetForTheWindowsProcessesThenTakenOutUnlessThePersonsOwn) {
  const char* before = g_getenv(kPreloadVariable);
  // A value already there would count as a person's own and be left alone, and the checks below
  // would fail.
  ASSERT_EQ(before, nullptr) << "the test runs without a preload of its own";
  // This test links WebKit, and so whichever of the libraries it brings.
  const std::optional<std::string> list = PagePreloadList(LoadedLibraries(), kSelfBoundLibraries);
  ChoosePagePreload();
  // Either outcome passes, because the libraries loaded with WebKit differ between machines.
  if (list) {
    EXPECT_STREQ(g_getenv(kPreloadVariable), list->c_str());
  } else {
    EXPECT_EQ(g_getenv(kPreloadVariable), nullptr);
  }
  EndPagePreload();
  EXPECT_EQ(g_getenv(kPreloadVariable), nullptr);

  // A person's own value, even an empty one, is neither replaced nor taken out.
  for (const char* own : {"", "/opt/mine/libhook.so"}) {
    SCOPED_TRACE(own);
    ASSERT_TRUE(g_setenv(kPreloadVariable, own, TRUE));
    ChoosePagePreload();
    EXPECT_STREQ(g_getenv(kPreloadVariable), own);
    // The round above has already set and removed a list, and that must not make this call remove
    // a value it did not set.
    EndPagePreload();
    EXPECT_STREQ(g_getenv(kPreloadVariable), own);
    // EndPagePreload leaves the person's value in place, so the test removes it itself or it would
    // outlast the last round.
    g_unsetenv(kPreloadVariable);
  }
}

}  // namespace
}  // namespace zelk::desktop
