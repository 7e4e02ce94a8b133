/*
 * Holds the fixed head of the usage text and prints it ahead of the generated flag list. The tests
 * compare the result byte for byte with a stored text, so a changed blank in the header needs the
 * same change there.
 */
#include "cmd/zelk-miner/cli/usage.h"

namespace zelk::miner {

// The comments of the first and third usage lines start in column 38.
const std::string_view kUsageHeader =
    "zelk-miner - Zelk storage miner\n"
    "\n"
    "Usage:\n"
    "  zelk-miner [flags]                 run the miner daemon\n"
    "  zelk-miner -gateway URL -key-stdin -data DIR -cleanup-only\n"
    "  zelk-miner help                    show this help\n"
    "  zelk-miner -gateway URL -miner ADDRESS -status\n"
    "  zelk-miner -gateway URL -miner ADDRESS -rewards\n"
    "  zelk-miner -gateway URL -miner ADDRESS -challenges\n"
    "  zelk-miner -gateway URL -params\n"
    "  zelk-miner -gateway URL -miner ADDRESS -all -json\n"
    "  zelk-miner -gateway URL -miner ADDRESS -status -watch 5s\n"
    "\n"
    "Query flags are read-only: they do not need a private key and never start the daemon.\n"
    "Cleanup confirms every removal on chain, so it does need the miner's private key.\n"
    "\n"
    "Flags:\n";

// Both parts go to the set's own output, so a caller that redirects it must do so first.
void PrintUsage(const flag::FlagSet& set) {
  set.Write(kUsageHeader);
  set.PrintDefaults();
}

}  // namespace zelk::miner
