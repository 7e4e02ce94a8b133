/*
 * Looks up the schema name first and treats an empty name as a value without one.
 */
#include "x/agentkey/types/token_mode.h"

namespace zelk::agentkey {

std::string TokenModeString(v1::TokenMode mode) {
  std::string_view name = v1::TokenMode_Name(mode);
  if (!name.empty()) return std::string(name);
  return std::to_string(static_cast<int32_t>(mode));
}

}  // namespace zelk::agentkey
