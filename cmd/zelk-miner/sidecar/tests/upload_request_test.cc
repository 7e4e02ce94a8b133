// The sidecar's upload body: its fields, the nonce in both forms, and the refusals.
#include <gtest/gtest.h>

#include "cmd/zelk-miner/sidecar/upload_request.h"

namespace zelk::miner::sidecar {
namespace {

TEST(SidecarUploadRequestTest, ReadsTheFirstValueAndBothNonceForms) {
  // The text opens with a space, holds a closing brace inside a string under an unknown key, and
  // ends in words that are not JSON, so decoding it passes only if the scan counts braces outside
  // strings and stops at the object's own end.
  const std::string body =
      R"( {"intent_id":"i","segment_id":2,"segment_root":"r","shard_index":5,"shard_hash":"h",)"
      R"("shard_size":9,"data_base64":"AAE=","auth":{"signature":"0xs","nonce":"18446744073709551615",)"
      R"("expiry":77},"unknown":[1,{"x":"}"}]} trailing garbage)";
  auto r = DecodeUploadRequest(body);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->IntentID, "i");
  EXPECT_EQ(r->SegmentID, 2);
  EXPECT_EQ(r->SegmentRoot, "r");
  EXPECT_EQ(r->ShardIndex, 5);
  EXPECT_EQ(r->ShardHash, "h");
  EXPECT_EQ(r->ShardSize, 9);
  EXPECT_EQ(r->DataBase64, "AAE=");
  EXPECT_EQ(r->Auth.signature, "0xs");
  // The largest uint64, which a detour through a signed integer or a double would not keep.
  EXPECT_EQ(r->Auth.nonce, 18446744073709551615u);
  EXPECT_EQ(r->Auth.expiry, 77u);

  // Both bodies hold nothing but a nonce, so they also show that the other fields may be absent.
  auto as_number = DecodeUploadRequest(R"({"auth":{"nonce":42}})");
  auto as_text = DecodeUploadRequest(R"({"auth":{"nonce":"42"}})");
  ASSERT_TRUE(as_number && as_text);
  EXPECT_EQ(as_number->Auth.nonce, 42u);
  EXPECT_EQ(as_text->Auth.nonce, as_number->Auth.nonce);
}

TEST(SidecarUploadRequestTest, Refusals) {
  struct Case {
    const char* name;
    const char* body;
    // Only the start is compared, because the nonce and JSON reader messages go on with details of
    // their own.
    const char* error_prefix;
  } cases[] = {
      {"fractional nonce", R"({"auth":{"nonce":1.5}})", "nonce is not a uint64: "},
      {"negative nonce", R"({"auth":{"nonce":-1}})", "nonce is not a uint64: "},
      {"null nonce", R"({"auth":{"nonce":null}})", "nonce is not a uint64: "},
      {"spaced nonce text", R"({"auth":{"nonce":" 1"}})", "nonce is not a uint64: "},
      {"expiry as text", R"({"auth":{"expiry":"5"}})",
       "json: cannot unmarshal string into Go struct field sidecarAuthIn.expiry of type uint64"},
      {"segment as text", R"({"segment_id":"1"})",
       "json: cannot unmarshal string into Go struct field sidecarUploadRequest.segment_id of type int32"},
      {"not an object", "[1]", "json: cannot unmarshal array"},
      {"not JSON", "hello", "invalid JSON"},
      {"empty", "", "invalid JSON"},
      {"cut short", R"({"intent_id":"a)", "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeUploadRequest(c.body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.error_prefix)) << r.error().Text();
  }
}

// Each end counts from the start of the text, leading white space included: "  true," gives 6, two
// spaces plus four letters. The lone "{" never closes, so its end is the whole length, 1. In the
// first case the brace at index 6 is inside a string, and the one at index 8 ends the value at 9.
TEST(SidecarUploadRequestTest, FirstValueEnds) {
  struct Case {
    std::string text;
    size_t end;
  } cases[] = {
      {R"({"a":"}"} {)", 9}, {R"(["\"]"] x)", 7}, {"12 34", 2}, {"  true,", 6}, {"{", 1},
      {R"("a\"b" 1)", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FirstJsonValueEnd(c.text), c.end);
  }
}

}  // namespace
}  // namespace zelk::miner::sidecar
