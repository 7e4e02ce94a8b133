// What the page's body route takes from a request, and what it refuses before any byte of the
// body is read.
#include "clients/desktop/src/shell/body_route_call.h"

#include <gtest/gtest.h>

#include <functional>

namespace zelk::desktop {
namespace {

using nlohmann::json;

// A write of one piece as the page's bridge sends it.
BodyRequest PageWrite() {
  BodyRequest r;
  r.method = "POST";
  r.path = "/native/downloads_shard_write";
  // %3A is an escaped ':', so the expected "dl:7_a.b-c" shows that values are decoded.
  r.query = "intent_id=dl%3A7_a.b-c&segment_index=3&piece_offset=4194304&length=2097152";
  r.referer = "zelk-app://localhost/index.html";
  r.content_type = "application/octet-stream";
  // The origin stays unset, so requests built from this also show that its absence is accepted;
  // the page and the referrer must both be present and embedded.
  r.page_uri = "zelk-app://localhost/index.html";
  return r;
}

// A read of an upload source's range as the page's bridge asks for it: from the same page, a
// GET without a body.
BodyRequest PageRead() {
  BodyRequest r = PageWrite();
  r.method = "GET";
  r.path = "/native/uploads_read_range";
  // The path holds an escaped '&' (%26) and '=' (%3D). The query has to be split into pairs before
  // its values are decoded, or "x=1.bin" would become a pair of its own and the read would be
  // refused.
  r.query = "file_path=%2Fhome%2Fa%20b%2F%E5%AD%A3%E5%BA%A6%26x%3D1.bin&offset=16777216&length=2097152";
  r.content_type.reset();
  return r;
}

TEST(BodyRouteCallTest, APageWriteBecomesTheCommandsArgumentsAndItsBodysLength) {
  auto call = ReadBodyCall(PageWrite());
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->cmd, "downloads_shard_write");
  // A write's length is left out of args and given only as call->length; the number arguments
  // arrive as JSON integers, not text.
  EXPECT_EQ(call->args, json({{"intent_id", "dl:7_a.b-c"}, {"segment_index", 3},
                              {"piece_offset", 4194304}}));
  EXPECT_EQ(call->length, 2097152u);

  // The origin, when the engine sends it, is the embedded one; an empty body is a body.
  BodyRequest with_origin = PageWrite();
  with_origin.origin = "zelk-app://localhost";
  // This leaves out segment_index and piece_offset too: args then holds just the keys given, so a
  // missing argument is not refused at this step.
  with_origin.query = "intent_id=x&length=0";
  auto empty = ReadBodyCall(with_origin);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(empty->args, json({{"intent_id", "x"}}));
  EXPECT_EQ(empty->length, 0u);

  // A direct upload's piece, by its request id.
  BodyRequest piece = PageWrite();
  piece.path = "/native/uploads_direct_piece";
  piece.query = "request_id=7c1f-a9&piece_offset=1048576&length=786432";
  auto held = ReadBodyCall(piece);
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ(held->cmd, "uploads_direct_piece");
  EXPECT_EQ(held->args, json({{"request_id", "7c1f-a9"}, {"piece_offset", 1048576}}));
  // The shard write takes intent_id, yet it is refused here: which keys are known depends on the
  // command.
  piece.query = "intent_id=x&length=1";
  ASSERT_FALSE(ReadBodyCall(piece));

  // Exactly the limit is accepted, and one byte more gets 413 in the table of refusals below, so
  // the two together pin the boundary.
  BodyRequest largest = PageWrite();
  largest.query = "length=" + std::to_string(kMaxBodyBytes);
  ASSERT_TRUE(ReadBodyCall(largest));
}

// A read names its file by its whole path (any UTF-8 text), and its length is the command's own
// argument as well as the most bytes answered; it has no body to take.
TEST(BodyRouteCallTest, APageReadBecomesTheCommandsArgumentsWithTheLengthItAnswersAtMost) {
  auto call = ReadBodyCall(PageRead());
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->cmd, "uploads_read_range");
  EXPECT_TRUE(call->answers_bytes);
  EXPECT_EQ(call->args, json({{"file_path", "/home/a b/季度&x=1.bin"},
                              {"offset", 16777216},
                              {"length", 2097152}}));
  EXPECT_EQ(call->length, 2097152u);
  EXPECT_FALSE(ReadBodyCall(PageWrite())->answers_bytes);

  BodyRequest longest = PageRead();
  // The 40 characters left free hold "file_path=" (10), "&offset=0&length=" (17) and up to 13
  // digits of the limit, so the query comes close to its longest without passing it.
  longest.query = "file_path=" + std::string(kMaxBodyQuery - 40, 'a') +
                  "&offset=0&length=" + std::to_string(kMaxBodyBytes);
  ASSERT_TRUE(ReadBodyCall(longest));
}

// Each row spoils a well-formed request and names the status expected: 403 for the wrong caller,
// 404 for the path, 405 for the method, 415 for the body type, 414 for a query too long, 411 for a
// missing length, 413 for one too large, and 400 for a query that is malformed or holds a key or
// value the command does not take.
TEST(BodyRouteCallTest, EverythingButTheEmbeddedPagesWellFormedCallIsRefusedWithItsStatus) {
  struct Case {
    const char* name;
    std::function<void(BodyRequest&)> change;
    unsigned status;
    BodyRequest (*base)() = PageWrite;
  };
  const Case cases[] = {
      {"a view without a page", [](BodyRequest& r) { r.page_uri.reset(); }, 403},
      {"a view showing another page",
       [](BodyRequest& r) { r.page_uri = "https://example.com/zelk-app://localhost/"; }, 403},
      {"the scheme's host without its slash",
       [](BodyRequest& r) { r.page_uri = "zelk-app://localhost.example.com/"; }, 403},
      {"another origin",
       [](BodyRequest& r) { r.origin = "https://example.com"; }, 403},
      {"an opaque origin", [](BodyRequest& r) { r.origin = "null"; }, 403},
      {"no referrer", [](BodyRequest& r) { r.referer.reset(); }, 403},
      {"a referrer elsewhere",
       [](BodyRequest& r) { r.referer = "https://example.com/index.html"; }, 403},
      {"a GET", [](BodyRequest& r) { r.method = "GET"; }, 405},
      {"a PUT", [](BodyRequest& r) { r.method = "PUT"; }, 405},
      {"a form's body type",
       [](BodyRequest& r) { r.content_type = "application/x-www-form-urlencoded"; }, 415},
      {"a text body type", [](BodyRequest& r) { r.content_type = "text/plain"; }, 415},
      {"no body type", [](BodyRequest& r) { r.content_type.reset(); }, 415},
      {"a command that takes no body",
       [](BodyRequest& r) { r.path = "/native/signer_sign_digest"; }, 404},
      {"no command", [](BodyRequest& r) { r.path = "/native/"; }, 404},
      {"a command's name with more after it",
       [](BodyRequest& r) { r.path = "/native/downloads_shard_write/x"; }, 404},
      {"an overlong query",
       [](BodyRequest& r) { r.query = "intent_id=" + std::string(kMaxBodyQuery, 'a') + "&length=1"; },
       414},
      {"no length", [](BodyRequest& r) { r.query = "intent_id=x&segment_index=1"; }, 411},
      {"an empty query", [](BodyRequest& r) { r.query = ""; }, 411},
      {"a length past the largest body",
       [](BodyRequest& r) { r.query = "length=" + std::to_string(kMaxBodyBytes + 1); }, 413},
      {"a length past 64 bits",
       [](BodyRequest& r) { r.query = "length=18446744073709551616"; }, 400},
      {"a negative length", [](BodyRequest& r) { r.query = "length=-1"; }, 400},
      {"a length with a sign", [](BodyRequest& r) { r.query = "length=+1"; }, 400},
      {"a length given twice", [](BodyRequest& r) { r.query = "length=1&length=1"; }, 400},
      {"a key given twice",
       [](BodyRequest& r) { r.query = "intent_id=a&intent_id=b&length=1"; }, 400},
      {"an unknown key", [](BodyRequest& r) { r.query = "data_base64=AA&length=1"; }, 400},
      {"a pair without a value", [](BodyRequest& r) { r.query = "intent_id&length=1"; }, 400},
      {"a pair without a key", [](BodyRequest& r) { r.query = "=x&length=1"; }, 400},
      {"an empty pair", [](BodyRequest& r) { r.query = "intent_id=x&&length=1"; }, 400},
      {"a trailing separator", [](BodyRequest& r) { r.query = "length=1&"; }, 400},
      {"an integer argument in words",
       [](BodyRequest& r) { r.query = "segment_index=two&length=1"; }, 400},
      {"an integer argument with a fraction",
       [](BodyRequest& r) { r.query = "piece_offset=1.5&length=1"; }, 400},
      {"a broken escape", [](BodyRequest& r) { r.query = "intent_id=a%2&length=1"; }, 400},
      {"an escape of no hex digits",
       [](BodyRequest& r) { r.query = "intent_id=a%zz&length=1"; }, 400},
      {"an escaped control byte",
       [](BodyRequest& r) { r.query = "intent_id=a%00b&length=1"; }, 400},
      {"an escaped byte past ASCII",
       [](BodyRequest& r) { r.query = "intent_id=%C3%A9&length=1"; }, 400},
      {"a read from another page", [](BodyRequest& r) { r.referer.reset(); }, 403, PageRead},
      {"a read as a POST",
       [](BodyRequest& r) {
         // PageRead has no body type, so one is set along with the method; the refusal then comes
         // from the method and not from a missing type.
         r.method = "POST";
         r.content_type = "application/octet-stream";
       },
       405, PageRead},
      {"a read as a HEAD", [](BodyRequest& r) { r.method = "HEAD"; }, 405, PageRead},
      {"a read without its length",
       [](BodyRequest& r) { r.query = "file_path=%2Fa&offset=0"; }, 411, PageRead},
      {"a read past the largest answer",
       [](BodyRequest& r) {
         r.query = "file_path=%2Fa&offset=0&length=" + std::to_string(kMaxBodyBytes + 1);
       },
       413, PageRead},
      {"a read's path with a control byte",
       [](BodyRequest& r) { r.query = "file_path=%2Fa%0Ab&offset=0&length=1"; }, 400, PageRead},
      {"a read's path with DEL",
       [](BodyRequest& r) { r.query = "file_path=%2Fa%7Fb&offset=0&length=1"; }, 400, PageRead},
      {"a read's path that is not UTF-8",
       [](BodyRequest& r) { r.query = "file_path=%2Fa%C3%28&offset=0&length=1"; }, 400, PageRead},
      {"a read's path of an overlong form",
       [](BodyRequest& r) { r.query = "file_path=%C0%AF&offset=0&length=1"; }, 400, PageRead},
      {"a read's offset in words",
       [](BodyRequest& r) { r.query = "file_path=%2Fa&offset=one&length=1"; }, 400, PageRead},
      {"a read's unknown key",
       [](BodyRequest& r) { r.query = "file_path=%2Fa&offset=0&length=1&bytes_answer=1"; }, 400,
       PageRead},
      {"a read's key of a write",
       [](BodyRequest& r) { r.query = "intent_id=x&length=1"; }, 400, PageRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each row keeps one row's change from reaching the next.
    BodyRequest request = c.base();
    c.change(request);
    auto call = ReadBodyCall(request);
    // An accepted row ends the whole test here, since a successful call has no error to read; a
    // wrong status below is only recorded and the remaining rows still run.
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().status, c.status) << call.error().text;
    EXPECT_FALSE(call.error().text.empty());
  }
}

// Only the origin changes while the page and referrer stay embedded, so a foreign origin alone is
// enough for a refusal. The table above asks just for some text; this test fixes the exact words,
// so rewording the refusal means changing it here too.
TEST(BodyRouteCallTest, ARequestFromElsewhereGetsTheChannelsOwnRefusal) {
  BodyRequest request = PageWrite();
  request.origin = "https://example.com";
  auto call = ReadBodyCall(request);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().text, "the command channel serves the embedded interface only");
}

}  // namespace
}  // namespace zelk::desktop
