/*
 * Finds a command by name and runs it either at once on the calling thread or as a task on one of
 * three executors. Off-thread results travel back through `post_`, so replies stay on the main
 * thread. `commands_` has no lock, so Install and Dispatch belong on the same thread.
 */
#include "clients/desktop/src/command/dispatcher.h"

#include <memory>

namespace zelk::desktop {

Dispatcher::Dispatcher(TaskPool& pool, Post post) : pool_(pool), post_(std::move(post)) {
  for (const CommandEntry& entry : CommandTable()) {
    std::string name(entry.name);
    std::string unavailable = name + " is not available in this build";
    commands_[name] = Installed{
        Command{name, entry.async,
                [unavailable](const nlohmann::json&) -> core::Result<nlohmann::ordered_json> {
                  return core::Fail(unavailable);
                }},
        entry.runs};
  }
}

Dispatcher::~Dispatcher() { Close(); }

core::Status Dispatcher::Install(Command command) {
  auto it = commands_.find(command.name);
  if (it == commands_.end()) {
    return core::Fail("command " + command.name + " is not in the command table");
  }
  if (command.async != (it->second.runs != CommandRuns::kMain)) {
    // The two differ here, so an async command means the table says kMain and the text asks for
    // the main thread.
    return core::Fail("command " + command.name + " must run " +
                      (command.async ? "on the main thread" : "off the main thread") +
                      " as the command table says");
  }
  // Only the command is replaced; `runs` stays as the table set it.
  it->second.command = std::move(command);
  return {};
}

bool Dispatcher::Submit(CommandRuns runs, std::function<void()> task) {
  switch (runs) {
    case CommandRuns::kWaits:
      return waiting_.Submit(std::move(task));
    case CommandRuns::kTransfer:
      return transfers_.Submit(std::move(task));
    case CommandRuns::kMain:
    case CommandRuns::kPool:
      break;
  }
  return pool_.Submit(std::move(task));
}

bool Dispatcher::Dispatch(const std::string& name, nlohmann::json args, Reply reply) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Installed& installed = it->second;
  if (installed.runs == CommandRuns::kMain) {
    // The reply runs inside this call, before Dispatch returns.
    reply(installed.command.run(args));
    return true;
  }
  // The task holds its own arguments and function: the call outlives this frame, and
  // commands_ may be replaced only before the event loop runs, so copying the function is
  // enough.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto run = installed.command.run;
  Post post = post_;
  bool queued = Submit(installed.runs, [run, args = std::move(args), shared_reply, post] {
    // std::function needs copyable captures, so the result is shared and then moved out once on
    // the main thread.
    auto result = std::make_shared<core::Result<nlohmann::ordered_json>>(run(args));
    post([shared_reply, result] { (*shared_reply)(std::move(*result)); });
  });
  // A refused task never runs, so the reply kept here is still unused and answers the call with an
  // error; Dispatch still returns true.
  if (!queued) (*shared_reply)(core::Fail("background task failed"));
  return true;
}

bool Dispatcher::RunWaiting(std::function<void()> work) { return waiting_.Submit(std::move(work)); }

void Dispatcher::Close() {
  waiting_.Close();
  transfers_.Close();
}

std::string Dispatcher::NotFoundText(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace zelk::desktop
