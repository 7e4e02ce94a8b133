// Runs commands through the real dispatcher, as the page's calls reach them: JSON arguments
// in, the JSON answer or the error text out. Asynchronous commands run on a pool of two
// threads; their answers are awaited for up to a minute.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"

namespace zelk::desktop::testing {

class CommandHarness {
 public:
  explicit CommandHarness(std::vector<Command> commands) {
    for (Command& c : commands) {
      auto installed = dispatcher_.Install(std::move(c));
      EXPECT_TRUE(installed.has_value()) << installed.error().Text();
    }
  }

  core::Result<nlohmann::json> Call(const std::string& name,
                                    const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<core::Result<nlohmann::json>>>();
    auto answer = promise->get_future();
    const bool found = dispatcher_.Dispatch(
        name, args, [promise](core::Result<nlohmann::json> r) { promise->set_value(std::move(r)); });
    if (!found) return core::Fail(Dispatcher::NotFoundText(name));
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      return core::Fail("no answer within a minute");
    }
    return answer.get();
  }

  // The answer of a call that must succeed (a failed expectation otherwise, and null).
  nlohmann::json Value(const std::string& name,
                       const nlohmann::json& args = nlohmann::json::object()) {
    auto r = Call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error().Text();
    return r.value_or(nlohmann::json("<failed>"));
  }

  // The error text of a call that must fail.
  std::string ErrorText(const std::string& name,
                        const nlohmann::json& args = nlohmann::json::object()) {
    auto r = Call(name, args);
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string("<answered>") : r.error().Text();
  }

 private:
  TaskPool pool_{2};
  Dispatcher dispatcher_{pool_, [](std::function<void()> f) { f(); }};
};

}  // namespace zelk::desktop::testing
