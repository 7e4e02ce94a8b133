// Routes a page's command call by its name to the command that answers it.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/command/task_pool.h"
#include "platform/core/error.h"

namespace zelk::desktop {

class Dispatcher {
 public:
  // Answers one call exactly once: a value resolves the page's call, an error rejects it with
  // the error's text. Always called on the thread that `post` runs its functions on.
  using Reply = std::function<void(core::Result<nlohmann::json>)>;
  // Runs a function on the main thread later; callable from any thread.
  using Post = std::function<void(std::function<void()>)>;

  // Every name of the command table starts out answering "<name> is not available in this
  // build" until a command of that name is installed. `pool` and `post` must outlive this.
  Dispatcher(TaskPool& pool, Post post);

  // Installs a command under its name, replacing what answered that name before. A name that
  // is not in the command table is refused (the page's bridge could never reach it).
  core::Status Install(Command command);

  // Dispatches a call made on the main thread. False when no command has this exact name (the
  // caller then rejects the call with "Command <name> not found"); true when the call was
  // taken over: a synchronous command has answered before this returns, an asynchronous one
  // answers from the pool later. `args` is the call's JSON arguments.
  bool Dispatch(const std::string& name, const nlohmann::json& args, Reply reply);

  // "Command <name> not found".
  static std::string NotFoundText(std::string_view name);

 private:
  TaskPool& pool_;
  Post post_;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace zelk::desktop
