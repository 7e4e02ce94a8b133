#include "clients/desktop/src/command/call_message.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(CallMessageTest, CallsAndAnswers) {
  auto call = ParseCallMessage(R"({"cmd": "copy_secret", "args": {"text": "s"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "copy_secret");
  EXPECT_EQ(call->args["text"], "s");
  EXPECT_EQ(ParseCallMessage(R"({"cmd": "app_version"})")->args, nlohmann::json::object());
  for (const char* bad : {"", "[]", "{", R"({"cmd": 5})", R"({"args": {}})", "\"cmd\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCallMessage(bad));
  }
  EXPECT_EQ(OkAnswer(true), R"({"ok":true})");
  EXPECT_EQ(ErrorAnswer("Command x not found"), R"({"error":"Command x not found"})");
  // A file name that is not UTF-8 still answers.
  EXPECT_EQ(OkAnswer(std::string("a\xff")), "{\"ok\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace zelk::desktop
