// The miner's private key for the daemon and the clean-up mode, from the first of three sources
// that applies: the first line of standard input (-key-stdin), the -key flag (when not blank),
// or the environment variable MINER_PRIVATE_KEY. The key text never enters a log line, an
// error text or the usage listing.
#pragma once

#include <string>
#include <string_view>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/program_io.h"
#include "platform/core/error.h"

namespace zelk::miner {

inline constexpr std::string_view kMinerKeyEnv = "MINER_PRIVATE_KEY";

enum class KeySource { kStdin, kFlag, kEnvironment };

struct MinerKey {
  // The key with surrounding white space removed and "0x" put in front when it did not begin
  // with it. The transaction client checks that 32 bytes of hexadecimal follow.
  std::string text;
  KeySource source = KeySource::kStdin;
};

// Reads the key as above:
//   -key-stdin: standard input up to the first line feed (end of input without one is fine),
//     trimmed; -key and the environment are not consulted even when that line is empty.
//   else -key when not blank, trimmed; else MINER_PRIVATE_KEY trimmed (empty when unset).
// Fails with "zelk-miner: read private key from stdin: <cause>" when standard input cannot be
// read, and with "zelk-miner: -gateway and the private key (-key-stdin, -key or
// MINER_PRIVATE_KEY) are required" when -gateway is empty (not trimmed) or the key is empty.
// A key from -key or the environment logs a WARN line through `io` that names its source.
core::Result<MinerKey> ReadMinerKey(const Config& config, const ProgramIo& io);

}  // namespace zelk::miner
