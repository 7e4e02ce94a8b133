#include "clients/desktop/src/command/dispatcher.h"

#include <memory>

#include "clients/desktop/src/command/command_table.h"

namespace zelk::desktop {

Dispatcher::Dispatcher(TaskPool& pool, Post post) : pool_(pool), post_(std::move(post)) {
  for (const CommandEntry& entry : CommandTable()) {
    std::string name(entry.name);
    std::string unavailable = name + " is not available in this build";
    commands_[name] = Command{name, entry.async,
                              [unavailable](const nlohmann::json&) -> core::Result<nlohmann::json> {
                                return core::Fail(unavailable);
                              }};
  }
}

core::Status Dispatcher::Install(Command command) {
  auto it = commands_.find(command.name);
  if (it == commands_.end()) {
    return core::Fail("command " + command.name + " is not in the command table");
  }
  it->second = std::move(command);
  return {};
}

bool Dispatcher::Dispatch(const std::string& name, const nlohmann::json& args, Reply reply) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  if (!command.async) {
    reply(command.run(args));
    return true;
  }
  // The task holds its own copies: the call outlives this frame, and commands_ may be
  // replaced only before the event loop runs, so copying the function is enough.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto run = command.run;
  Post post = post_;
  bool queued = pool_.Submit([run, args, shared_reply, post] {
    auto result = std::make_shared<core::Result<nlohmann::json>>(run(args));
    post([shared_reply, result] { (*shared_reply)(std::move(*result)); });
  });
  if (!queued) (*shared_reply)(core::Fail("background task failed"));
  return true;
}

std::string Dispatcher::NotFoundText(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace zelk::desktop
