/*
 * Turns a lock file's text into a LockHolder: text that is not a JSON object gives nothing, while
 * an unusable member only leaves its default.
 */
#include "clients/desktop/src/mining/config/lock_holder.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"

namespace zelk::desktop::mining {

std::optional<LockHolder> ParseLockHolder(std::string_view text) {
  auto doc = core::ReadJson(text, kMaxLockFileBytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  LockHolder h;
  if (auto it = doc->find("pid"); it != doc->end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const uint64_t v = it->get<uint64_t>();
      // The range check comes before the cast, which would otherwise turn 4294967297 into pid 1.
      if (v <= UINT32_MAX) h.pid = static_cast<uint32_t>(v);
    }
  }
  auto text_of = [&](const char* key) {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  h.address = text_of("address");
  h.data_dir = text_of("data_dir");
  return h;
}

}  // namespace zelk::desktop::mining
