/*
 * Checks a reply wrapper's status tracking, the mapping from a peer address to an uploader
 * identity, and a slot pool that refuses when empty.
 */
#include "cmd/zelk-miner/intake/reply_capture.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/response_recorder.h"

namespace zelk::miner {
namespace {

TEST(ReplyCaptureTest, FirstStatusWinsAndPassesThrough) {
  http::ResponseRecorder rec;
  StatusCapture cap(rec);
  EXPECT_EQ(cap.StatusCode(), 200);
  ASSERT_TRUE(cap.Write("body").has_value());
  EXPECT_EQ(cap.StatusCode(), 200);
  // Writing a body reports 200 but does not pin it: the first explicit status, 413, still replaces
  // it, and the later 500 is ignored.
  cap.WriteHeader(413);
  cap.WriteHeader(500);
  EXPECT_EQ(cap.StatusCode(), 413);
  cap.header().Set("X-A", "1");
  EXPECT_EQ(rec.ReplyHeader().Get("X-A"), "1");
  EXPECT_EQ(rec.Body(), "body");
  EXPECT_EQ(&cap.Unwrap(), &rec);
}

TEST(ReplyCaptureTest, UploaderIdentity) {
  // The port and IPv6 brackets are dropped, while an address that does not split into host and
  // port, such as "::1", is kept whole. With no host the identity is empty, not a bare "ip:".
  struct Case {
    std::string addr, want;
  } cases[] = {
      {"203.0.113.7:5000", "ip:203.0.113.7"},
      {"[2001:db8::1]:443", "ip:2001:db8::1"},
      {"unix-socket", "ip:unix-socket"},
      {"::1", "ip:::1"},
      {"", ""},
      {":80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(UploaderIdentity(c.addr), c.want);
  }
}

TEST(ReplyCaptureTest, SlotPoolNeverWaits) {
  SlotPool pool(2);
  EXPECT_TRUE(pool.TryAcquire());
  EXPECT_TRUE(pool.TryAcquire());
  EXPECT_FALSE(pool.TryAcquire());
  pool.Release();
  EXPECT_TRUE(pool.TryAcquire());
}

}  // namespace
}  // namespace zelk::miner
