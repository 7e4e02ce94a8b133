// What the read-only query mode is asked to do, taken from the command line: which records to
// read from the gateway, how to print them, and how often.
#pragma once

#include <chrono>
#include <string>

namespace zelk::miner {

struct QueryRequest {
  std::string gateway;     // -gateway as given (the query mode trims it)
  std::string miner;       // -miner as given (the query mode trims it)
  bool status = false;     // the miner's standing: -status or -all
  bool rewards = false;    // -rewards or -all
  bool challenges = false; // -challenges or -all
  bool params = false;     // the chain's mining parameters: -params or -all
  bool json = false;       // -json: one JSON document instead of text lines
  std::chrono::nanoseconds watch{0};  // -watch: repeat interval, 0 = once
};

}  // namespace zelk::miner
