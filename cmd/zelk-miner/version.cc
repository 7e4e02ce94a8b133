/*
 * Returns a view of a string literal, valid for the program's whole life.
 */
#include "cmd/zelk-miner/version.h"

namespace zelk::miner {

std::string_view Version() { return "0.1.0"; }

}  // namespace zelk::miner
