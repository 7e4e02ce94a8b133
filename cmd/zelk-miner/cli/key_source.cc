/*
 * Takes the key text from one source, trims it, then refuses, warns and adds the prefix in that
 * order. Standard input, once chosen, has no fallback, while a blank flag passes on to the
 * environment.
 */
#include "cmd/zelk-miner/cli/key_source.h"

#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

constexpr std::string_view kRequired =
    "zelk-miner: -gateway and the private key (-key-stdin, -key or MINER_PRIVATE_KEY) are "
    "required";

std::string_view SourceName(KeySource source) {
  return source == KeySource::kFlag ? "-key" : kMinerKeyEnv;
}

}  // namespace

core::Result<MinerKey> ReadMinerKey(const Config& config, const ProgramIo& io) {
  MinerKey key;
  if (config.key_stdin) {
    auto line = io.read_stdin_line();
    if (!line) return core::Fail(core::Error::Wrap("zelk-miner: read private key from stdin", line.error()));
    key.text = core::TrimSpace(*line);
    key.source = KeySource::kStdin;
  } else if (const std::string_view flag = core::TrimSpace(config.key); !flag.empty()) {
    key.text = flag;
    key.source = KeySource::kFlag;
  } else {
    const std::string env = io.get_env(std::string(kMinerKeyEnv)).value_or("");
    key.text = core::TrimSpace(env);
    key.source = KeySource::kEnvironment;
  }
  // Emptiness is tested before "0x" is added, since the prefix would make an empty key look
  // present. A refused run returns before the warning below.
  if (config.gateway.empty() || key.text.empty()) return core::Fail(std::string(kRequired));
  if (key.source != KeySource::kStdin) {
    io.Log("WARN: the miner key came from " + std::string(SourceName(key.source)) +
           ", which other processes can read; use -key-stdin");
  }
  // The test is case-sensitive, so "0X12" becomes "0x0X12".
  if (!key.text.starts_with("0x")) key.text.insert(0, "0x");
  return key;
}

}  // namespace zelk::miner
