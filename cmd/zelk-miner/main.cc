// zelk-miner: the storage miner of the Ostrel network.
#include <cstdio>
#include <string_view>

#include "cmd/zelk-miner/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-version" || arg == "--version") {
      std::printf("zelk-miner %.*s\n", static_cast<int>(zelk::miner::Version().size()),
                  zelk::miner::Version().data());
      return 0;
    }
  }
  std::fprintf(stderr, "zelk-miner: the daemon is not available in this build; use -version\n");
  return 2;
}
