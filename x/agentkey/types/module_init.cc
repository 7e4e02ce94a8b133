/*
 * Registers the schema through a function-local static, so the first result, a failure included,
 * is what later calls return.
 */
#include "x/agentkey/types/module_init.h"

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {

core::Status InitAgentKeyModule() {
  static const core::Status result = v1::RegisterAgentkeyProtoFile();
  return result;
}

}  // namespace zelk::agentkey
