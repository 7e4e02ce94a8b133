// The names of the desktop client's native commands, as the web interface calls them.
#pragma once

#include <span>
#include <string_view>

namespace zelk::desktop {

struct CommandEntry {
  std::string_view name;
  // Runs on the command pool rather than on the main thread.
  bool async;
};

// All 58 commands, in the order of the command table the web interface shares.
std::span<const CommandEntry> CommandTable();

}  // namespace zelk::desktop
