// The unit of the desktop client's command channel: one named native command that the web
// interface calls with a JSON object of snake_case arguments.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/error.h"

namespace zelk::desktop {

// A command answers either a JSON value (the page's call resolves to it) or an error, whose
// text rejects the page's call unchanged. `run` takes the call's arguments as the page sent
// them (normally a JSON object; anything else is refused by the argument readers of args.h).
// A synchronous command (`async` false) runs on the GTK main thread and must not block; an
// asynchronous one runs on a worker thread of the command pool, any number at once, and its
// answer is delivered to the page on the main thread. `run` must be safe to call from the
// thread its kind says, and must not throw.
struct Command {
  std::string name;
  bool async = false;
  std::function<core::Result<nlohmann::json>(const nlohmann::json& args)> run;
};

}  // namespace zelk::desktop
