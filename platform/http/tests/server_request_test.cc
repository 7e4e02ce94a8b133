/*
 * Checks a ServerRequest on its own, with no server or socket: bodies come from an in-memory
 * source or a ready string, and targets are parsed straight from text. The body tests set a limit
 * or pass a callback, read the whole body, then compare the result with the bytes put in.
 */
#include "platform/http/server_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/errors.h"

namespace zelk::http {
namespace {

// A body without a declared length that arrives a few bytes at a time.
class Drip final : public BodySource {
 public:
  explicit Drip(std::string bytes) : bytes_(std::move(bytes)) {}
  core::Result<size_t> ReadSome(std::span<char> out) override {
    // The cap of seven makes a longer body take several reads. Once at_ reaches the end the
    // minimum is zero, and that zero tells the reader the body is over.
    size_t n = std::min({out.size(), bytes_.size() - at_, size_t{7}});
    bytes_.copy(out.data(), n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

TEST(ServerRequestTest, BodyLimitAllowsExactlyTheLimit) {
  // Both kinds of body are held to the same boundary: 100 bytes pass a limit of 100 and 101 fail.
  // A limit of zero still lets an empty body through, while a single byte exceeds it.
  struct Case {
    size_t body;
    uint64_t limit;
    bool declared;
    bool ok;
  } cases[] = {
      {100, 100, true, true},   {101, 100, true, false}, {100, 100, false, true},
      {101, 100, false, false}, {0, 0, true, true},      {1, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body) + " of " + std::to_string(c.limit) +
                 (c.declared ? " declared" : " undeclared"));
    auto r = c.declared ? ServerRequest::ForTest("POST", "/upload", std::string(c.body, 'z'))
                        : ServerRequest("POST", "/upload", {},
                                        std::make_unique<Drip>(std::string(c.body, 'z')),
                                        std::nullopt);
    r.LimitBody(c.limit);
    auto all = r.ReadAllBody();
    EXPECT_EQ(all.has_value(), c.ok);
    if (all) {
      EXPECT_EQ(*all, std::string(c.body, 'z'));
      EXPECT_TRUE(r.BodyDone());
    } else {
      EXPECT_TRUE(all.error().Is(kRequestTooLarge));
      EXPECT_EQ(all.error().Text(), "http: request body too large");
      EXPECT_TRUE(r.BodyOverflowed());
    }
  }
}

TEST(ServerRequestTest, ReadAllBodyShowsTheBodySoFarAfterEachRead) {
  std::string body(1000, 'a');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ServerRequest r("POST", "/upload", {}, std::make_unique<Drip>(body), std::nullopt);
  std::vector<std::string> seen;
  auto all = r.ReadAllBody([&](std::string_view so_far) { seen.emplace_back(so_far); });
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, body);
  // One call a read (of at most the drip's seven bytes), each a longer prefix, the last the
  // whole body.
  ASSERT_GE(seen.size(), (body.size() + 6) / 7);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], body.substr(0, seen[i].size()));
    EXPECT_LE(seen[i].size() - (i > 0 ? seen[i - 1].size() : 0), 7u);
    // Growth is strict, so the final read of zero bytes must not trigger a call. For 1000 bytes
    // the drip needs 143 reads, 142 full ones and one of six bytes.
    EXPECT_GT(seen[i].size(), i > 0 ? seen[i - 1].size() : 0);
  }
  EXPECT_EQ(seen.back(), body);
}

TEST(ServerRequestTest, TargetPartsAndQueryValues) {
  auto r = ServerRequest::ForTest("GET", "/upload/resume?intent=a%2Bb&hash=x+y&hash=z&bad=%zz");
  EXPECT_EQ(r.Path(), "/upload/resume");
  EXPECT_EQ(r.RawQuery(), "intent=a%2Bb&hash=x+y&hash=z&bad=%zz");
  // An escaped %2B decodes to a plus, a bare plus to a space, and the first of two hash values
  // wins. A broken escape such as %zz reads as empty, just like a missing key.
  EXPECT_EQ(r.QueryValue("intent"), "a+b");
  EXPECT_EQ(r.QueryValue("hash"), "x y");
  EXPECT_EQ(r.QueryValue("bad"), "");
  EXPECT_EQ(r.QueryValue("missing"), "");
  auto plain = ServerRequest::ForTest("GET", "/health");
  EXPECT_EQ(plain.RawQuery(), "");
  EXPECT_EQ(plain.QueryValue("x"), "");
}

}  // namespace
}  // namespace zelk::http
