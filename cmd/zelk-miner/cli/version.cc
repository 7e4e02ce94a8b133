/*
 * Serves the build's identity strings from three preprocessor macros, which the build may define;
 * the fallbacks below keep a compile without them working.
 */
#include "cmd/zelk-miner/cli/version.h"

#ifndef ZELK_MINER_VERSION
#define ZELK_MINER_VERSION "dev"
#endif
#ifndef ZELK_MINER_COMMIT
#define ZELK_MINER_COMMIT "unknown"
#endif
#ifndef ZELK_MINER_BUILD_TIME
#define ZELK_MINER_BUILD_TIME "unknown"
#endif

namespace zelk::miner {

// The view points at a string literal, so it stays valid for the whole run.
std::string_view Version() { return ZELK_MINER_VERSION; }
std::string_view Commit() { return ZELK_MINER_COMMIT; }
std::string_view BuildTime() { return ZELK_MINER_BUILD_TIME; }

std::string VersionLine() {
  return "zelk-miner " + std::string(Version()) + " (" + std::string(Commit()) + ", built " +
         std::string(BuildTime()) + ")";
}

}  // namespace zelk::miner
