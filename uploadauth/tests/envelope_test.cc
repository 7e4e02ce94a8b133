/*
 * Pins how an upload envelope is read from HTTP headers, checked against a clock and turned back
 * into raw signature bytes. The tests share one fixed time and one header builder. Failures are
 * compared by their exact text or by identity.
 */
#include "uploadauth/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "uploadauth/errors.h"

namespace zelk::uploadauth {
namespace {

constexpr int64_t kNow = 1700000000;
// 130 digits are the 65 bytes of a signature.
const std::string kSigHex(130, 'a');

// An empty argument leaves its header out, which is how the missing-header rows are made. The
// mixed letter case of the names also shows that lookup ignores case.
http::Header Make(std::string sig, std::string nonce, std::string expiry) {
  http::Header h;
  if (!sig.empty()) h.Add("x-ostrel-upload-signature", sig);
  if (!nonce.empty()) h.Add("X-OSTREL-UPLOAD-NONCE", nonce);
  if (!expiry.empty()) h.Add(kExpiryHeader, expiry);
  return h;
}

TEST(UploadEnvelopeTest, TimeWindow) {
  struct Case {
    std::string name;
    uint64_t expiry;
    std::string error;
  };
  // An expiry equal to the clock has already passed, and now+900 is the last one accepted. The two
  // values from 2^63 up do not fit a signed 64-bit time and must read as expired, not as too far
  // ahead.
  const Case cases[] = {
      {"now", kNow, "upload authorization has expired"},
      {"past", kNow - 1, "upload authorization has expired"},
      {"next second", kNow + 1, ""},
      {"now+900", kNow + 900, ""},
      {"now+901", kNow + 901, "upload authorization expires too far in the future"},
      {"max uint64", UINT64_MAX, "upload authorization has expired"},
      {"2^63", uint64_t{1} << 63, "upload authorization has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope env{"0x" + kSigHex, 1, c.expiry};
    auto st = env.Validate(kNow);
    // The same expiry goes through both ways in, a built envelope and parsed headers, which must
    // agree on the outcome and its text.
    auto parsed = ParseHeaders(Make(kSigHex, "1", std::to_string(c.expiry)), kNow);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
      EXPECT_TRUE(parsed) << parsed.error().Text();
    } else {
      ASSERT_FALSE(st);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(st.error().Text(), c.error);
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
}

TEST(UploadEnvelopeTest, HeaderForms) {
  const std::string exp = std::to_string(kNow + 60);
  struct Case {
    std::string name;
    http::Header header;
    std::string error;
  };
  // An absent header or a blank signature gets its own error; a value that is there but unreadable
  // is malformed. Nonces are plain decimal: outer blanks and leading zeros pass, while a plus
  // sign, a 0x or an inner blank does not, and 18446744073709551616 is one more than a uint64
  // holds.
  const Case cases[] = {
      {"plain", Make(kSigHex, "7", exp), ""},
      {"0x then 0X", Make("0x0X" + kSigHex, "7", exp), ""},
      {"0X then 0x", Make("0X0x" + kSigHex, "7", exp), "upload authorization header is malformed"},
      {"short signature", Make(kSigHex.substr(2), "7", exp),
       "upload authorization header is malformed"},
      {"no signature", Make("", "7", exp), "upload signature header is missing"},
      {"blank signature", Make("   ", "7", exp), "upload signature header is missing"},
      {"no nonce", Make(kSigHex, "", exp), "upload nonce header is missing"},
      {"nonce plus", Make(kSigHex, "+7", exp), "upload authorization header is malformed"},
      {"nonce 0x", Make(kSigHex, "0x7", exp), "upload authorization header is malformed"},
      {"nonce inner blank", Make(kSigHex, "1 2", exp), "upload authorization header is malformed"},
      {"nonce outer blanks", Make(kSigHex, " 007 ", exp), ""},
      {"nonce overflow", Make(kSigHex, "18446744073709551616", exp),
       "upload authorization header is malformed"},
      {"no expiry", Make(kSigHex, "7", ""), "upload expiry header is missing"},
      {"expiry word", Make(kSigHex, "7", "soon"), "upload authorization header is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseHeaders(c.header, kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->nonce, 7u);
      EXPECT_EQ(r->expiry, uint64_t(kNow + 60));
      EXPECT_EQ(r->signature[0], 0xaa);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(UploadEnvelopeTest, FirstHeaderValueCounts) {
  http::Header h = Make(kSigHex, "7", std::to_string(kNow + 60));
  // Add keeps the earlier value, so the header now holds 7 and then 8.
  h.Add(kNonceHeader, "8");
  auto r = ParseHeaders(h, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nonce, 7u);
}

TEST(UploadEnvelopeTest, EnvelopeFromHeadersWritesLowerCase0x) {
  const std::string upper(130, 'B');
  auto env = EnvelopeFromHeaders(Make(upper, "3", std::to_string(kNow + 5)), kNow);
  ASSERT_TRUE(env) << env.error().Text();
  // Upper-case digits come back in lower case, with the 0x the headers did not have.
  EXPECT_EQ(env->signature, "0x" + std::string(130, 'b'));
  EXPECT_EQ(env->nonce, 3u);
  auto bad = EnvelopeFromHeaders(Make(upper, "3", std::to_string(kNow)), kNow);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(KindOf(Reason::kExpired)));
}

TEST(UploadEnvelopeTest, EnvelopeHeadersDecodesWithoutTimeCheck) {
  // An expiry of 1 is long past, yet the decoding succeeds; outer blanks and a 0X prefix are
  // accepted as well.
  const Envelope env{" 0X" + std::string(130, 'C') + " ", 0, 1};
  auto h = env.Headers();
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->signature[64], 0xcc);
  // 128 digits are 64 bytes, one short.
  const Envelope bad{"0x" + std::string(128, 'c'), 0, 1};
  ASSERT_FALSE(bad.Headers());
  EXPECT_EQ(bad.Headers().error().Text(), "upload authorization header is malformed");
}

}  // namespace
}  // namespace zelk::uploadauth
