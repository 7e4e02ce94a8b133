/*
 * Holds ReadUploadBody to the answers of a plain reading of the same body: ParseUploadRequest,
 * then Base64DecodeStrict on its data. ReadReference makes the expected answer, ExpectAnswer
 * compares one result with it, and ExpectSameAsReference repeats that for the body read whole and
 * for a ShardStreamDecoder fed with growing prefixes. The table tests supply bodies that differ in
 * JSON form, in base64 faults and in where a fault falls among the decoded pieces. The remaining
 * tests fix the size limit, a decoder with too little room and the span of the data member.
 */
#include "cmd/zelk-miner/intake/upload_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/core/json_member_span.h"

namespace zelk::miner {
namespace {

// A body is judged as a document first, so one that is both bad JSON and bad base64 counts as
// kNotDocument.
enum class Outcome { kAccepted, kNotDocument, kBadData };

// What the general path answers for a whole body: the document through the general JSON
// reader, then its data through Base64DecodeStrict.
struct Reference {
  Outcome outcome;
  std::optional<UploadRequest> doc;
  core::Bytes data;
};

Reference ReadReference(std::string_view body) {
  auto doc = ParseUploadRequest(body);
  if (!doc) return {Outcome::kNotDocument, std::nullopt, {}};
  auto data = core::Base64DecodeStrict(doc->data_base64);
  if (!data) return {Outcome::kBadData, std::nullopt, {}};
  return {Outcome::kAccepted, std::move(*doc), std::move(*data)};
}

// A refusal other than the not-a-document one counts as bad data here; ExpectAnswer then checks
// the exact text, so a third kind of error would still show.
Outcome OutcomeOf(const core::Result<UploadBody>& r) {
  if (r) return Outcome::kAccepted;
  return r.error().Is(kUploadBodyNotDocument) ? Outcome::kNotDocument : Outcome::kBadData;
}

// The shard's base64 text: 60,000 bytes (more than two decoding pieces, a last group with
// padding).
std::string ShardText() {
  core::Bytes b(60000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return core::Base64Encode(b);
}

// One answer of ReadUploadBody against the general path's: the same refusal, or the same
// document (its data emptied), the same bytes and their digests.
void ExpectAnswer(const core::Result<UploadBody>& got, const Reference& want) {
  ASSERT_EQ(OutcomeOf(got), want.outcome) << (got ? "" : got.error().Text());
  if (!got) {
    EXPECT_EQ(got.error().Text(),
              want.outcome == Outcome::kNotDocument ? "invalid JSON body" : "invalid data_base64");
    return;
  }
  const UploadRequest& d = got->doc;
  EXPECT_EQ(d.data_base64, "");
  EXPECT_EQ(d.intent_id, want.doc->intent_id);
  EXPECT_EQ(d.user, want.doc->user);
  EXPECT_EQ(d.shard_index, want.doc->shard_index);
  EXPECT_EQ(d.shard_hash, want.doc->shard_hash);
  EXPECT_EQ(d.shard_size, want.doc->shard_size);
  EXPECT_EQ(d.policy_hash, want.doc->policy_hash);
  ASSERT_EQ(d.auth.has_value(), want.doc->auth.has_value());
  if (d.auth) {
    EXPECT_EQ(d.auth->signature, want.doc->auth->signature);
    EXPECT_EQ(d.auth->nonce, want.doc->auth->nonce);
  }
  const core::ByteView bytes = got->shard.View();
  ASSERT_EQ(core::Bytes(bytes.begin(), bytes.end()), want.data);
  // The digests are computed afresh from the reference bytes by the store's rules, so a wrong
  // digest shows even where the shard's bytes are right.
  EXPECT_EQ(got->digests.root_hex, ServedSectorRoot(want.data, kShardLeafSize));
  EXPECT_EQ(got->digests.sha256_hex, ServedShardDigest(want.data));
}

// Checks ReadUploadBody against the general path for one body, read whole and fed to a
// ShardStreamDecoder as it would arrive in reads of several sizes. The settled bytes only
// grow, in one buffer, and stay as they were: a shard given in that buffer begins with them
// (what a file written from them early relies on).
void ExpectSameAsReference(std::string_view body) {
  const Reference want = ReadReference(body);
  ExpectAnswer(ReadUploadBody(body), want);
  // One byte at a time; 4,093, which is no multiple of four and so cuts base64 groups apart; one
  // piece of 32,768 and one character more; and the body in one go. An empty body makes the last
  // size 0, which the loop condition skips.
  for (size_t read : {size_t{1}, size_t{4093}, size_t{32768}, size_t{32769}, body.size()}) {
    SCOPED_TRACE(read);
    ShardStreamDecoder stream(body.size());
    core::Bytes settled;
    const uint8_t* buffer = nullptr;
    // The last step is cut to the body's end. With 10 bytes read by 4, `at` is 4, 8 and 12, and
    // the prefixes fed are 4, 8 and 10 long.
    for (size_t at = read; read > 0 && at < body.size() + read; at += read) {
      // Feed gets the whole prefix received so far, not just the new bytes.
      stream.Feed(body.substr(0, std::min(at, body.size())));
      const core::ByteView now = stream.Settled();
      ASSERT_GE(now.size(), settled.size());
      if (now.size() == settled.size()) continue;
      if (buffer != nullptr) {
        ASSERT_EQ(now.data(), buffer);
      }
      ASSERT_TRUE(std::equal(settled.begin(), settled.end(), now.begin()));
      buffer = now.data();
      settled.assign(now.begin(), now.end());
    }
    auto got = ReadUploadBody(body, &stream);
    ExpectAnswer(got, want);
    // The answer may lie in another buffer, when the stream's work was of no use for this body.
    // Where it is the stream's buffer, what was settled early must be its beginning.
    if (got && buffer != nullptr && got->shard.Data() == buffer) {
      ASSERT_GE(got->shard.Size(), settled.size());
      EXPECT_TRUE(std::equal(settled.begin(), settled.end(), got->shard.View().begin()));
    }
  }
}

TEST(UploadBodyTest, AnswersAsTheGeneralReaderDoes) {
  const std::string data = ShardText();
  const std::string head = R"({"intent_id":"in\u0074ent_1","user":"a\"b\\c\n","shard_index":3,)"
                           R"("shard_hash":"0xAB","auth":{"signature":"s","nonce":7,"expiry":9},)";
  struct Case {
    const char* name;
    std::string body;
    bool found;  // the data member is taken from the bytes where they lie
  } cases[] = {
      {"escapes in other fields", head + R"("data_base64":")" + data + R"("})", true},
      {"data first", R"({"data_base64":")" + data + R"(","shard_index":1})", true},
      {"blanks around", " \r\n{ \"DATA_base64\" :\t\"" + data + "\" , \"shard_size\": 5 } \n",
       true},
      {"key in another case", R"({"Data_Base64":"Zm9vYg=="})", true},
      {"empty data", R"({"data_base64":""})", true},
      {"one padding sign", R"({"data_base64":"Zm9vYmE="})", true},
      {"two padding signs", R"({"data_base64":"Zm9vYg=="})", true},
      {"non-zero padding bits", R"({"data_base64":"Zm9vYh=="})", true},
      {"padding in the middle", R"({"data_base64":"Zg==Zm9v"})", true},
      {"three padding signs", R"({"data_base64":"Zm9vY==="})", true},
      {"not a whole group", R"({"data_base64":"Zm9vY"})", true},
      {"blank inside the data", R"({"data_base64":"Zm9v Zm9v"})", true},
      {"raw line feed inside the data", "{\"data_base64\":\"Zm9v\nZm9v\"}", true},
      {"control character inside the data", "{\"data_base64\":\"Zm9v\x01Zm9v\"}", true},
      {"invalid UTF-8 inside the data", "{\"data_base64\":\"Zm9v\xff\xfe\"}", true},
      {"escaped line feed inside the data", R"({"data_base64":"Zm9v\nZm9v"})", false},
      {"escaped slash inside the data", R"({"data_base64":"Zm9v\/w=="})", false},
      {"invalid base64 character", R"({"data_base64":"Zm9v!m9v"})", true},
      {"absent", R"({"intent_id":"x"})", false},
      {"duplicated", R"({"data_base64":"Zm9v","data_base64":"YmFy"})", false},
      {"duplicated in another case", R"({"data_base64":"Zm9v","DATA_BASE64":"YmFy"})", false},
      {"an escaped key", R"({"data\u005fbase64":"Zm9v"})", false},
      {"an escaped key elsewhere", R"({"data_base64":"Zm9v","x\u0041":1})", false},
      {"a number", R"({"data_base64":12})", false},
      {"null", R"({"data_base64":null})", false},
      {"an object", R"({"data_base64":{"a":"Zm9v"}})", false},
      {"only in a nested object", R"({"auth":{"data_base64":"Zm9v"}})", false},
      {"nested too and at the top", R"({"auth":{"data_base64":"YmFy"},"data_base64":"Zm9v"})",
       true},
      {"wrong type elsewhere", R"({"data_base64":"Zm9v","shard_index":"3"})", true},
      {"cut short after the data", R"({"data_base64":"Zm9v")", false},
      {"cut short inside the data", R"({"data_base64":"Zm9v)", false},
      {"cut short in a later member", R"({"data_base64":"Zm9v","user":"ab)", false},
      {"text after the document", R"({"data_base64":"Zm9v"} x)", true},
      {"a second document", R"({"data_base64":"Zm9v"}{})", true},
      {"missing comma", R"({"data_base64":"Zm9v" "user":"x"})", true},
      {"array at the top", R"(["data_base64","Zm9v"])", false},
      {"top-level null", "null", false},
      {"empty body", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `found` concerns the span search alone. Bad base64 or text after the document leaves it
    // true, and the refusal comes later; an escape in the data, a repeated key or a body cut short
    // makes it false, and the general answer must still come out.
    EXPECT_EQ(core::FindSoleTextMember(c.body, "data_base64").has_value(), c.found);
    ExpectSameAsReference(c.body);
  }
}

TEST(UploadBodyTest, AShardDecodedWhileTheBodyArrivesIsTheOneTheWholeBodyGives) {
  // Texts of several pieces (32,768 characters each), changed where the pieces decoded while
  // the body arrives would differ from the whole body's reading.
  auto text = [](size_t bytes) {
    core::Bytes b(bytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
    return core::Base64Encode(b);
  };
  // 24,576 bytes make one piece of 32,768 characters. `five` is five pieces and 136 characters
  // more, for the last 100 bytes with their padding; `whole` ends exactly with its fourth piece.
  const std::string five = text(5 * 24576 + 100), whole = text(4 * 24576);
  auto with = [](std::string s, size_t at, std::string_view put) {
    return s.replace(at, put.size(), put);
  };
  const std::string tail = R"(","shard_index":2})";
  // One byte short of four pieces puts a padding sign in the last place of the fourth. Where a
  // nested text comes first, bytes decoded from it must not turn up in the answer, which belongs
  // to the top-level member.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"five pieces and a part", R"({"data_base64":")" + five + tail},
      {"whole pieces only", R"({"data_base64" : ")" + whole + tail},
      {"padding at a piece's end", R"({"data_base64":")" + text(4 * 24576 - 1) + tail},
      {"bad character in the fourth piece",
       R"({"data_base64":")" + with(five, 3 * 32768 + 5, "!") + tail},
      {"bad character in the last whole piece",
       R"({"data_base64":")" + with(whole, 4 * 32768 - 1, "*") + tail},
      {"padding inside the second piece",
       R"({"data_base64":")" + with(five, 32768 + 2, "==") + tail},
      {"an escape in the third piece",
       R"({"data_base64":")" + with(five, 2 * 32768 + 8, "\\/") + tail},
      {"a longer member nested first",
       R"({"auth":{"data_base64":")" + five + R"("},"data_base64":")" + whole + tail},
      {"the key as a value first", R"({"user":"data_base64","data_base64":")" + five + tail},
      {"the key duplicated", R"({"data_base64":")" + whole + R"(","data_base64":")" + five + tail},
      {"the key then no text", R"({"data_base64":12,"x":")" + five + tail},
      {"cut short inside the data", R"({"data_base64":")" + five},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsReference(c.body);
  }
}

TEST(UploadBodyTest, AStreamWithLessRoomThanTheShardLeavesItToTheWholeReading) {
  // A declared length shorter than the body (the body reader never gives more than it
  // declares, but the decoder must not write past its room either way).
  core::Bytes b(3 * 24576 + 7, 9);
  const std::string body = R"({"data_base64":")" + core::Base64Encode(b) + R"("})";
  // 40,000 characters decode to at most 30,000 bytes, far fewer than the 73,735 of this shard.
  ShardStreamDecoder stream(40000);
  stream.Feed(body);
  const auto got = ReadUploadBody(body, &stream);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(core::Bytes(got->shard.View().begin(), got->shard.View().end()), b);
  EXPECT_EQ(got->digests.sha256_hex, ServedShardDigest(b));
}

TEST(UploadBodyTest, ABodyOverTheDocumentLimitIsRefusedAsTheGeneralReaderRefusesIt) {
  // 16 characters before the data, 4 after it (a multiple of four left for the data).
  std::string body = R"({"data_base64":")";
  // Fills the body up to the limit exactly. The run of 'A' is valid base64 without padding, so
  // four characters give three bytes throughout, which the size check below relies on.
  body.append(kMaxUploadDocument - body.size() - 4, 'A');
  body += "\"}  ";
  ASSERT_EQ(body.size(), kMaxUploadDocument);
  ASSERT_TRUE(core::FindSoleTextMember(body, "data_base64").has_value());
  auto at_limit = ReadUploadBody(body);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->shard.Size(), (kMaxUploadDocument - 20) / 4 * 3);
  // A space after the brace keeps the JSON good and makes the body one byte too long, so the size
  // alone can cause the refusal.
  body.insert(1, " ");
  const auto over = ReadUploadBody(body);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kUploadBodyNotDocument));
}

TEST(UploadBodyTest, MemberSpanIsTheValueBetweenItsQuotes) {
  // The same name in a nested object is passed over, the key matches in upper case, and the brace
  // inside the last string does not end the document.
  const std::string doc = R"({"a":[1,{"data_base64":"x"}],"DATA_BASE64" : "Zm9v" ,"b":"}"})";
  const auto span = core::FindSoleTextMember(doc, "data_base64");
  ASSERT_TRUE(span.has_value());
  // begin is the first character after the opening quote, and end is the position of the closing
  // one.
  EXPECT_EQ(doc.substr(span->begin, span->end - span->begin), "Zm9v");
}

}  // namespace
}  // namespace zelk::miner
