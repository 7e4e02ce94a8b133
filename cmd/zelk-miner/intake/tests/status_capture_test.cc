/*
 * Checks that the status wrapper reports the first explicit status and passes headers and body on
 * to the writer it wraps.
 */
#include "cmd/zelk-miner/intake/status_capture.h"

#include <gtest/gtest.h>

#include "platform/http/response_recorder.h"

namespace zelk::miner {
namespace {

TEST(StatusCaptureTest, FirstStatusWinsAndPassesThrough) {
  http::ResponseRecorder rec;
  StatusCapture cap(rec);
  EXPECT_EQ(cap.StatusCode(), 200);
  ASSERT_TRUE(cap.Write("body").has_value());
  EXPECT_EQ(cap.StatusCode(), 200);
  // Still accepted after the body write, as the 200 reported until now is only a default.
  cap.WriteHeader(413);
  cap.WriteHeader(500);
  EXPECT_EQ(cap.StatusCode(), 413);
  cap.header().Set("X-A", "1");
  EXPECT_EQ(rec.ReplyHeader().Get("X-A"), "1");
  EXPECT_EQ(rec.Body(), "body");
  EXPECT_EQ(&cap.Unwrap(), &rec);
}

}  // namespace
}  // namespace zelk::miner
