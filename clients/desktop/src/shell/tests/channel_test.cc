// A call through the command channel: the answer's members reach the page in the order the
// command wrote them.
#include "clients/desktop/src/shell/channel.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"

namespace zelk::desktop {
namespace {

// zeta goes in before alpha: ordered_json keeps insertion order, while plain nlohmann::json sorts
// its keys. If the answer passed through the plain type on its way, alpha would come first and the
// comparison would fail.
TEST(ChannelTest, AnAnswerKeepsTheOrderTheCommandWroteItIn) {
  TaskPool pool(1);
  // Runs each function at once on the thread that hands it over. The expectation reads answer
  // right after Call returns, without waiting, so nothing may still be queued then.
  Dispatcher dispatcher(pool, [](std::function<void()> f) { f(); });
  ASSERT_TRUE(dispatcher
                  .Install({"app_version", false,
                            [](const nlohmann::json& args) -> core::Result<nlohmann::ordered_json> {
                              nlohmann::ordered_json out = nlohmann::ordered_json::object();
                              out["zeta"] = args.value("text", "");
                              out["alpha"] = 2;
                              return out;
                            }})
                  .has_value());
  Channel channel(dispatcher, {});
  std::string answer;
  channel.Call(R"({"cmd":"app_version","args":{"text":"x"}})",
               [&](std::string text) { answer = std::move(text); });
  EXPECT_EQ(answer, R"({"ok":{"zeta":"x","alpha":2}})");
}

}  // namespace
}  // namespace zelk::desktop
