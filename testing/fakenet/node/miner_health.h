// Whether a miner's endpoint answers, as the gateway's health read asks it: GET
// <endpoint>/health within a short time, any answer below 500 counting as reached. Answers are
// remembered for a few seconds per endpoint, so a page that asks the health of many files in a
// row probes each miner once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/client.h"

namespace zelk::fakenet {

// True when the miner at `endpoint` answers.
using MinerReachable = std::function<bool(const std::string& endpoint)>;

inline constexpr std::chrono::milliseconds kMinerHealthTimeout(2'000);
inline constexpr std::chrono::milliseconds kMinerHealthMemory(5'000);

MinerReachable MinerHealthProbe(std::shared_ptr<http::Client> client);

}  // namespace zelk::fakenet
