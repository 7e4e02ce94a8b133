// The names of the desktop client's native commands, as the web interface calls them.
#pragma once

#include <span>
#include <string_view>

namespace zelk::desktop {

// Where a command runs. Nothing that can wait runs on the main thread, and nothing that waits
// for long runs on the command pool, so short commands always answer.
enum class CommandRuns {
  // On the main thread, answered before the dispatch returns: quick work under short locks.
  kMain,
  // On the command pool's few threads: bounded local work (a file read, a list, a short lock).
  kPool,
  // On a thread of its own: waits for the user (a dialog), a peer (an HTTP request), a child
  // process, or a lock that such work holds.
  kWaits,
  // On a thread of its own among the transfers: a download or an upload, which lasts as long
  // as its bytes take.
  kTransfer,
};

struct CommandEntry {
  std::string_view name;
  // Runs off the main thread (runs is not kMain).
  bool async;
  CommandRuns runs;
};

// All 64 commands, in the order of the command table the web interface shares.
std::span<const CommandEntry> CommandTable();

}  // namespace zelk::desktop
