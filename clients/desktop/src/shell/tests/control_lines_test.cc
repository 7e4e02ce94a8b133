// The test mode lines that act as a person: how they split into role, name, text and paths,
// and the answer line each outcome of the page gives.
#include "clients/desktop/src/shell/control_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::desktop {
namespace {

TEST(ControlLinesTest, PageActionLinesSplitIntoRoleNameAndText) {
  struct Case {
    std::string line;
    // Rows that leave out the last two fields expect no surrounding element: both must then parse
    // as empty.
    std::string verb, role, name, text, within_role = "", within_name = "";
  } cases[] = {
      {"click button Agent Key", "click", "button", "Agent Key", ""},
      {"click button \"Agent Key\"", "click", "button", "Agent Key", ""},
      {"read heading New Agent Key", "read", "heading", "New Agent Key", ""},
      {"type textbox Name Research bot", "type", "textbox", "Name", "Research bot"},
      {"type textbox \"Valid days\" 30", "type", "textbox", "Valid days", "30"},
      {"type textbox \"Note\" \"  two  blanks \\\"quoted\\\"\"", "type", "textbox", "Note",
       "  two  blanks \"quoted\""},
      {"type textbox Name \"\"", "type", "textbox", "Name", ""},
      {"click  link   \"数据 \\u0041\"", "click", "link", "数据 A", ""},
      {"click button \"a.mov\" in region Private files", "click", "button", "a.mov", "", "region",
       "Private files"},
      {"read button \"a.mov\"  in  list \"Shares in use\"", "read", "button", "a.mov", "", "list",
       "Shares in use"},
      // Only a quoted name may be followed by the element around it.
      {"click button Save in region Data", "click", "button", "Save in region Data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The result has two layers: the outer optional says whether the line is a page action at all,
    // the inner one holds either the action or the error. Both are asserted before the fields are
    // read, since reading through an empty layer is undefined.
    auto parsed = ParsePageAction(c.line);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->has_value()) << parsed->error().Text();
    EXPECT_EQ((*parsed)->verb, c.verb);
    EXPECT_EQ((*parsed)->role, c.role);
    EXPECT_EQ((*parsed)->name, c.name);
    EXPECT_EQ((*parsed)->text, c.text);
    EXPECT_EQ((*parsed)->within_role, c.within_role);
    EXPECT_EQ((*parsed)->within_name, c.within_name);
  }
}

// Once the first word is a known verb, a bad line has to give an error rather than count as no
// action, so that a mistyped step is reported with its cause.
TEST(ControlLinesTest, MalformedPageActionLinesAreErrorsAndOtherLinesAreNone) {
  const std::pair<std::string, std::string> errors[] = {
      {"click", "missing role"},
      {"click button", "missing name"},
      {"type textbox Name", "missing text"},
      {"read button \"unterminated", "unterminated or invalid quoted field"},
      {"type textbox \"Name\"x text", "a quoted field must be followed by a blank"},
      {"click button \"Save\" extra", "text after the last quoted field"},
      {"click button \"Save\" in", "text after the last quoted field"},
      {"click button \"Save\" in region", "missing name after in"},
      {"read button \"Save\" in region \"Data\" more", "text after the last quoted field"},
  };
  // The exact text is compared, so rewording a parser message means changing this table too.
  for (const auto& [line, error] : errors) {
    SCOPED_TRACE(line);
    auto parsed = ParsePageAction(line);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_FALSE(parsed->has_value());
    EXPECT_EQ(parsed->error().Text(), error);
  }
  // The verb must match as a whole word: "clicked" and "reading" merely begin with one, and the
  // empty line has none. These give an empty outer optional, which leaves the line free for
  // another reader.
  for (const char* other : {"clicked button x", "snapshot /tmp/a.png", "reading", "title?", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(ParsePageAction(other).has_value());
  }
}

TEST(ControlLinesTest, ChosenPathsAreWordsOrQuotedPaths) {
  // The leading blank is skipped, a blank inside quotes belongs to the path, and characters beyond
  // ASCII need no quotes.
  auto paths = ParseChosenPaths(" /tmp/a.txt \"/tmp/with blank/b.bin\" /tmp/季度.pdf");
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/tmp/a.txt", "/tmp/with blank/b.bin",
                                                          "/tmp/季度.pdf"}));
  // No paths at all is a valid, empty choice, unlike the quoted empty path below, which is an
  // error just as a missing closing quote is.
  auto none = ParseChosenPaths("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(ParseChosenPaths("\"\""));
  EXPECT_FALSE(ParseChosenPaths("\"/tmp/open"));
}

TEST(ControlLinesTest, ThePageAnswerBecomesOneAnswerLine) {
  // The quotes inside this name show that the answer line escapes them, which keeps the quoted
  // field readable as one piece.
  const PageAction click{.verb = "click", .role = "button", .name = "Save \"all\"", .text = ""};
  const PageAction read{.verb = "read", .role = "heading", .name = "Data", .text = ""};
  const PageAction inside{.verb = "click", .role = "button", .name = "a.mov", .text = "",
                          .within_role = "region", .within_name = "Private files"};
  // A successful click answers with the verb and "ok" alone, and a read adds the text with its
  // line break escaped, so the answer stays on one line. Failures repeat the role and name, plus
  // the surrounding element if one was given. The count appears for ambiguous matches and "by" for
  // covered ones.
  struct Case {
    const PageAction* action;
    std::string answer;
    std::string line;
  } cases[] = {
      {&click, R"({"outcome":"ok","count":1})", "click ok"},
      {&read, R"({"outcome":"ok","count":1,"text":"Data\n3 files"})", R"(read ok "Data\n3 files")"},
      {&click, R"({"outcome":"not found","count":0})", R"(click not found button "Save \"all\"")"},
      {&read, R"({"outcome":"ambiguous","count":3})", R"(read ambiguous heading "Data" count=3)"},
      {&click, R"({"outcome":"disabled","count":1})", R"(click disabled button "Save \"all\"")"},
      {&click, R"({"outcome":"covered","count":1,"by":"div.splash-overlay"})",
       R"(click covered button "Save \"all\"" by=div.splash-overlay)"},
      {&inside, R"({"outcome":"ambiguous","count":2})",
       R"(click ambiguous button "a.mov" in region "Private files" count=2)"},
      {&inside, R"({"outcome":"ok","count":1})", "click ok"},
      {&click, "undefined", "click error the page gave no answer"},
      {&read, "", "read error the page gave no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Answers that are not JSON, such as "undefined" or the empty string, must still give a line,
    // since whoever sent the action waits for one.
    EXPECT_EQ(PageAnswerLine(*c.action, c.answer), c.line);
  }
}

TEST(ControlLinesTest, TheRequestCarriesTheActionAndTheWait) {
  const PageAction type{.verb = "type", .role = "textbox", .name = "Name", .text = "bot"};
  // Comparing parsed JSON ignores key order but not extra keys: an action without a surrounding
  // element must therefore send no "within" member.
  EXPECT_EQ(nlohmann::json::parse(PageActionRequest(type, 2500)),
            nlohmann::json({{"verb", "type"},
                            {"role", "textbox"},
                            {"name", "Name"},
                            {"text", "bot"},
                            {"wait_ms", 2500}}));
  const PageAction inside{.verb = "click", .role = "button", .name = "a.mov", .text = "",
                          .within_role = "region", .within_name = "Private files"};
  // The null default turns a missing "within" into a failed comparison that prints both values.
  EXPECT_EQ(nlohmann::json::parse(PageActionRequest(inside, 10)).value("within", nlohmann::json()),
            nlohmann::json({{"role", "region"}, {"name", "Private files"}}));
}

}  // namespace
}  // namespace zelk::desktop
