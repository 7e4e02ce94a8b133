/*
 * Finds the chain id in a /status body by parsing it and looking only at top-level keys, so the
 * same key inside a nested record or a text value is not taken.
 */
#include "cmd/zelk-miner/gateway/status_chain_id.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"

namespace zelk::miner {

core::Result<std::string> ChainIDFromStatus(std::string_view body) {
  auto doc = core::ReadJson(body);
  if (!doc) return core::Fail(core::Error::Wrap("decode /status", doc.error()));
  if (doc->is_object()) {
    for (const char* key : {"chain_id", "chainId"}) {
      auto it = doc->find(key);
      // An empty or non-text "chain_id" is skipped, not an error, so "chainId" still gets its
      // turn.
      if (it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
    }
  }
  return core::Fail("chain id not found in /status");
}

}  // namespace zelk::miner
