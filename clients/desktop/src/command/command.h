// The unit of the desktop client's command channel: one named native command that the web
// interface calls with a JSON object of snake_case arguments.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/error.h"

namespace zelk::desktop {

// A command answers either a JSON value (the page's call resolves to it) or an error, whose
// text rejects the page's call unchanged. The answer reaches the page with its object members
// in the order the command wrote them: a record whose members have a fixed order (a download
// snapshot, the diagnostics report) is built as an ordered object in that order, and a plain
// `nlohmann::json` answer converts to it with its members in byte order of their keys. `run` takes the call's arguments as the page sent
// them (normally a JSON object; anything else is refused by the argument readers of args.h).
// Where it runs is the command table's (CommandRuns, command_table.h), and `async` says the
// same: a synchronous command (`async` false) runs on the GTK main thread and must never wait;
// an asynchronous one runs off it (on the command pool, or on a thread of its own when it
// waits or transfers), any number at once, and its answer is delivered to the page on the main
// thread. `run` must be safe to call from the thread its kind says, and must not throw.
struct Command {
  std::string name;
  bool async = false;
  std::function<core::Result<nlohmann::ordered_json>(const nlohmann::json& args)> run;
};

}  // namespace zelk::desktop
