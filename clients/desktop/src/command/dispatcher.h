// Routes a page's command call by its name to the command that answers it.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/command/command_table.h"
#include "clients/desktop/src/command/task_pool.h"
#include "clients/desktop/src/command/thread_per_task.h"
#include "platform/core/error.h"

namespace zelk::desktop {

class Dispatcher {
 public:
  // Answers one call exactly once: a value resolves the page's call, an error rejects it with
  // the error's text. Always called on the thread that `post` runs its functions on.
  using Reply = std::function<void(core::Result<nlohmann::ordered_json>)>;
  // Runs a function on the main thread later; callable from any thread.
  using Post = std::function<void(std::function<void()>)>;

  // Threads of their own for the long commands, at most this many of each kind at once.
  static constexpr size_t kMaxWaiting = 32;
  static constexpr size_t kMaxTransfers = 32;

  // Every name of the command table starts out answering "<name> is not available in this
  // build" until a command of that name is installed. Commands run where the table says
  // (CommandRuns): `pool` takes the short tasks; the dispatcher's own executors the waiting
  // commands and the transfers, each on a thread of its own. `pool` and `post` must outlive
  // this.
  Dispatcher(TaskPool& pool, Post post);
  // Close().
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Installs a command under its name, replacing what answered that name before. A name that
  // is not in the command table is refused (the page's bridge could never reach it), and so is
  // a command whose `async` differs from the table's.
  core::Status Install(Command command);

  // Dispatches a call made on the main thread. False when no command has this exact name (the
  // caller then rejects the call with "Command <name> not found"); true when the call was
  // taken over: a main-thread command has answered before this returns, the others answer
  // from their thread later. `args` is the call's JSON arguments, kept by the task that runs
  // the command (moved in, a shard's text is never copied on the way).
  bool Dispatch(const std::string& name, nlohmann::json args, Reply reply);

  // Runs `work` on a thread of its own, as a waiting command runs (the tray's stop of the
  // miner, say). False when it cannot be taken (closed, or too much is queued).
  [[nodiscard]] bool RunWaiting(std::function<void()> work);

  // At the exit, once the long work has been told to end: refuses new calls and waits for the
  // waiting commands and transfers still running. The short pool is its owner's to close.
  void Close();

  // "Command <name> not found".
  static std::string NotFoundText(std::string_view name);

 private:
  struct Installed {
    Command command;
    CommandRuns runs = CommandRuns::kMain;
  };

  bool Submit(CommandRuns runs, std::function<void()> task);

  TaskPool& pool_;
  Post post_;
  std::map<std::string, Installed, std::less<>> commands_;
  // Last: they end (and join their threads) before the commands they run are destroyed.
  ThreadPerTask waiting_{kMaxWaiting, TaskPool::kMaxQueued};
  ThreadPerTask transfers_{kMaxTransfers, TaskPool::kMaxQueued};
};

}  // namespace zelk::desktop
