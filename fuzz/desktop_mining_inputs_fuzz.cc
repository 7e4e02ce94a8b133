// Feeds outside bytes to the desktop mining control's readers: a miner's output (its lines go
// to the log and the page), the mining settings the page sends, a miner's volume lock file
// and the listen and p2p addresses of the settings. None may crash; every output line is
// valid UTF-8, not empty, trimmed and bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/desktop/src/mining/config/listen_port.h"
#include "clients/desktop/src/mining/config/lock_holder.h"
#include "clients/desktop/src/mining/config/validate_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "clients/desktop/src/mining/output_lines.h"
#include "platform/core/strconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop::mining;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  OutputLines lines([](std::string line) {
    if (line.empty() || line.size() > kMaxOutputLineBytes * 3) std::abort();
    if (ToValidUtf8(line) != line || zelk::core::TrimSpace(line) != line) std::abort();
  });
  const size_t half = size / 2;
  lines.Feed(text.substr(0, half));
  lines.Feed(text.substr(half));
  lines.Finish();

  const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
  if (!config.is_discarded()) {
    if (auto checked = ValidateMiningConfig(config)) {
      if (checked->capacity > kMaxCapacityBytes) std::abort();
      (void)ParseStakeAmount(checked->stake);
    }
  }
  (void)ParseLockHolder(text);
  (void)IsListenAddress(text);
  (void)IsMultiaddr(text);
  (void)IsHttpUrl(text);
  (void)StatusBaseUrl(text);
  (void)AnnounceUrlFromListen(text);
  if (!NormalizeMinerAddress(text).empty() && NormalizeMinerAddress(text).size() != 42) std::abort();
  return 0;
}
