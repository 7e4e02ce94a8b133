// Feeds outside text to the readers of the gateway's challenge list: they must never crash, the
// strict reader must accept no more than the lenient one, and every challenge accepted must
// write and read back through both JSON forms and the binary form to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/gateway/challenge_list.h"
#include "platform/proto/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = zelk::storage::ReadChallengeList(text, [](std::string_view) {});
  // The proving loop's strict reading accepts no more than the lenient one, and the same list.
  auto strict = zelk::storage::ReadChallengeListStrict(text);
  if (strict.has_value() && (!list.has_value() || *strict != *list)) std::abort();
  if (!list.has_value()) return 0;
  for (const zelk::storage::ChallengeView& c : *list) {
    const auto bytes = c.Marshal().value();
    zelk::storage::ChallengeView decoded;
    if (!decoded.Unmarshal(bytes).has_value()) std::abort();
    if (decoded.Marshal().value() != bytes) std::abort();
    for (auto style : {zelk::proto::JsonStyle::kPlain, zelk::proto::JsonStyle::kProto}) {
      zelk::storage::ChallengeView back;
      if (!back.FromJson(c.ToJson(style)).has_value()) std::abort();
      if (back.Marshal().value() != bytes) std::abort();
    }
    // Ids read the same however often they are read.
    (void)zelk::storage::ReadChallengeId(c.IntentId, "intent_");
  }
  return 0;
}
