/*
 * Builds the one-line error text for a failed relay read from its status and body.
 */
#include "cmd/zelk-miner/duties/repair/relay_refusal.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/outside_text.h"

namespace zelk::miner {

std::string RelayRefusal(int status, std::string_view body) {
  // Stays the answer when the JSON doesn't parse or "error" isn't a string.
  std::string reason(body);
  if (auto doc = core::ReadJson(body); doc && doc->is_object()) {
    if (auto it = doc->find("error"); it != doc->end() && it->is_string()) {
      reason = it->get<std::string>();
    }
  }
  // Runs after JSON decoding, which can turn escapes into control characters.
  reason = core::OutsideText(reason, kRelayReasonBytes);
  return "HTTP " + std::to_string(status) + (reason.empty() ? "" : ": " + reason);
}

}  // namespace zelk::miner
