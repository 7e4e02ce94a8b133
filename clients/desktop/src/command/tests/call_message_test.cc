/*
 * Checks both directions of the channel: text parsed into a command with its arguments, and
 * answers written as JSON. Members named twice are caught in two places, and the second test
 * covers both. ParseCallMessage itself refuses a repeated cmd or args, while a repeat inside the
 * arguments still parses and is reported by DuplicateMemberRefusal, whose text names the command
 * and the argument.
 */
#include "clients/desktop/src/command/call_message.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(CallMessageTest, CallsAndAnswers) {
  auto call = ParseCallMessage(R"({"cmd": "copy_secret", "args": {"text": "s"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "copy_secret");
  EXPECT_EQ(call->args["text"], "s");
  // A call without args reads as one with an empty object.
  EXPECT_EQ(ParseCallMessage(R"({"cmd": "app_version"})")->args, nlohmann::json::object());
  for (const char* bad : {"", "[]", "{", R"({"cmd": 5})", R"({"args": {}})", "\"cmd\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCallMessage(bad));
  }
  // Nesting past the JSON reader's limit, and a text over the channel's limit, are no calls.
  EXPECT_FALSE(ParseCallMessage(R"({"cmd":"c","args":{"a":)" + std::string(80, '[') +
                                std::string(80, ']') + "}}"));
  // The filler is the limit less head and tail, so the whole text is exactly kMaxCallMessageBytes
  // long.
  const std::string head = R"({"cmd":"c","args":{"a":")", tail = "\"}}";
  const std::string at_limit =
      head + std::string(kMaxCallMessageBytes - head.size() - tail.size(), 'x') + tail;
  EXPECT_TRUE(ParseCallMessage(at_limit));
  // JSON allows a trailing space, so only the length, now one byte over, can refuse this text.
  EXPECT_FALSE(ParseCallMessage(at_limit + " "));
  EXPECT_EQ(OkAnswer(true), R"({"ok":true})");
  EXPECT_EQ(ErrorAnswer("Command x not found"), R"({"error":"Command x not found"})");
  // A file name that is not UTF-8 still answers.
  EXPECT_EQ(OkAnswer(std::string("a\xff")), "{\"ok\":\"a\xef\xbf\xbd\"}");
}

TEST(CallMessageTest, AMemberNamedTwiceIsRefused) {
  // The other members of the diagnostics input, each named once, shared by two cases below.
  constexpr const char* kInput =
      R"("chainRpcUrl":"","minerAddr":"","minerEndpoint":"","throughputManifestUrl":"")";
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // "" for none
  } cases[] = {
      {"diagnostics input member twice",
       std::string(R"({"cmd":"network_diagnostics","args":{"input":{"gatewayUrl":"https://a",)") +
           R"("gatewayUrl":"https://b",)" + kInput + "}}}",
       "invalid args `input` for command `network_diagnostics`: duplicate field `gatewayUrl`"},
      {"args before cmd, deeper down",
       R"({"args":{"config":{"a":{"x":1,"y":2,"x":3}}},"cmd":"mining_start"})",
       "invalid args `config` for command `mining_start`: duplicate field `x`"},
      {"an argument twice", R"({"cmd":"copy_secret","args":{"text":"a","text":"b"}})",
       "invalid args `text` for command `copy_secret`: duplicate field `text`"},
      {"objects in an array", R"({"cmd":"c","args":{"list":[{"k":1},{"k":2,"k":3}]}})",
       "invalid args `list` for command `c`: duplicate field `k`"},
      {"same key in sibling objects",
       std::string(R"({"cmd":"network_diagnostics","args":{"input":{"gatewayUrl":"",)") + kInput +
           R"(},"other":{"gatewayUrl":""}}})",
       ""},
      {"same key at two depths", R"({"cmd":"c","args":{"k":{"k":{"k":1}}}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = ParseCallMessage(c.text);
    ASSERT_TRUE(call);
    // The refusal names the argument directly under args, not the full path: in the config case x
    // repeats inside config.a, and the text says config. No refusal at all compares as the empty
    // text.
    EXPECT_EQ(DuplicateMemberRefusal(*call).value_or(""), c.refusal);
  }
  // The call object itself naming "cmd" or "args" twice is no call.
  for (const char* bad : {R"({"cmd":"a","cmd":"b"})", R"({"cmd":"a","args":{},"args":{"x":1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCallMessage(bad));
  }
}

}  // namespace
}  // namespace zelk::desktop
