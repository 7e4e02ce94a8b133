/*
 * Runs a table of link texts through NormaliseExternalUrl, which gives back the address in normal
 * form, or nothing when the link must not be opened.
 */
#include "clients/desktop/src/native/external_url.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(ExternalUrlTest, OnlyWebAndMailLinksAreOpened) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  // Accepted links are compared in their rewritten form: the scheme and host in lower case, outer
  // blanks and inner tabs or line feeds dropped, and an inner blank or angle bracket
  // percent-encoded.
  const Case cases[] = {
      {"https://example.com/a", "https://example.com/a"},
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  http://x.test/a b?q=<1>  ", "http://x.test/a%20b?q=%3C1%3E"},
      {"http://x.test/\tpath\n", "http://x.test/path"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ostrel://open/share/1", std::nullopt},
      {"not a url", std::nullopt},
      {"-https://x", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", "https://path/"},  // extra slashes are skipped, as browsers do
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NormaliseExternalUrl(c.url), c.want);
  }
}

}  // namespace
}  // namespace zelk::desktop
