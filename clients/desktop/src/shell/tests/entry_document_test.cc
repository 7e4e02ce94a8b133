#include "clients/desktop/src/shell/entry_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/desktop/src/config/content_policy.h"
#include "clients/desktop/src/shell/asset_server.h"

namespace zelk::desktop {
namespace {

constexpr std::string_view kMeta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";

// The policy's text as the meta element holds it, read back as an HTML parser reads it.
std::string PolicyOf(const std::string& doc) {
  const size_t at = doc.find(kMeta);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + kMeta.size();
  std::string raw = doc.substr(from, doc.find('"', from) - from);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    bool decoded = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
      if (raw.compare(i, std::string_view(entity).size(), entity) == 0) {
        out += c;
        i += std::string_view(entity).size() - 1;
        decoded = true;
        break;
      }
    }
    if (!decoded) out += raw[i];
  }
  return out;
}

// The document with the meta element taken out again.
std::string Without(const std::string& doc) {
  const size_t at = doc.find(kMeta);
  if (at == std::string::npos) return doc;
  return doc.substr(0, at) + doc.substr(doc.find("/>", at) + 2);
}

// The policy goes first into the head, whatever the head's letter case or attributes, else after
// the html element's start tag, else after the document type (never before it: the page would be
// drawn in quirks mode), else at the start; the document is otherwise the same, byte for byte.
TEST(EntryDocumentTest, ThePolicyHoldsFromTheFirstElementTheDocumentIsOtherwiseUnchanged) {
  struct Case {
    std::string html;
    std::string before;  // what precedes the policy
  };
  const std::vector<Case> cases = {
      {"<!doctype html>\n<html lang=\"zh-CN\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
       "<script src=\"./appearance.js\"></script></head><body></body></html>",
       "<!doctype html>\n<html lang=\"zh-CN\">\n  <head>"},
      {"<!DOCTYPE html><HTML><HEAD data-x=\"1\"><TITLE>t</TITLE></HEAD></HTML>",
       "<!DOCTYPE html><HTML><HEAD data-x=\"1\">"},
      {"<!doctype html><html><body><header>h</header></body></html>", "<!doctype html><html>"},
      {"<!doctype html><header>h</header><p>x", "<!doctype html>"},
      {"<p>a page of text", ""},
      {"", ""},
  };
  const std::string policy = ResponseContentPolicy(std::vector<std::string>{"'sha256-abc='"}, "n0nce");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string doc = EntryDocument(c.html, policy);
    ASSERT_NE(doc.find(kMeta), std::string::npos);
    EXPECT_EQ(doc.substr(0, doc.find(kMeta)), c.before);
    EXPECT_EQ(PolicyOf(doc), policy);
    EXPECT_EQ(Without(doc), c.html);
  }
}

// A policy's quotes and markup characters stay inside the attribute: none ends the element or
// adds one of its own.
TEST(EntryDocumentTest, APolicysQuotesAndMarkupStayInsideTheAttribute) {
  const std::string policy = "default-src 'self'\"><script>alert(1)</script><meta x=\"&amp;";
  const std::string doc = EntryDocument("<html><head></head></html>", policy);
  EXPECT_EQ(PolicyOf(doc), policy);
  EXPECT_EQ(doc.find("<script"), std::string::npos);
  EXPECT_EQ(Without(doc), "<html><head></head></html>");
}

// The start page the window loads is the served index.html with the response's policy (the
// configured one with the script hashes and a nonce) inside; a folder without one has none.
TEST(EntryDocumentTest, TheEntryPageIsTheServedIndexWithItsResponsesPolicy) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("entry-document-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string hash = "'sha256-AAAA'";
  AssetServer none(dir, {hash});
  EXPECT_FALSE(none.EntryPage().has_value());
  const std::string index = "<!doctype html><html><head><title>x</title></head><body></body></html>";
  std::ofstream(dir / "index.html") << index;
  AssetServer served(dir, {hash});
  const std::optional<std::string> page = served.EntryPage();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(Without(*page), index);
  const std::string policy = PolicyOf(*page);
  const std::string nonce_at = "'nonce-";
  ASSERT_NE(policy.find(nonce_at), std::string::npos);
  const size_t from = policy.find(nonce_at) + nonce_at.size();
  const std::string nonce = policy.substr(from, policy.find('\'', from) - from);
  EXPECT_FALSE(nonce.empty());
  EXPECT_EQ(policy, ResponseContentPolicy(std::vector<std::string>{hash}, nonce));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::desktop
