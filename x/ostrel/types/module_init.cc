/*
 * Registers the module's protobuf file and keeps the outcome for later callers.
 */
#include "x/ostrel/types/module_init.h"

#include "proto/zelk/moderation/v1/ostrel.zpb.h"

namespace zelk::ostrel {

core::Status InitModerationModule() {
  // The static holds a failure as well, so a failed registration is not retried.
  static const core::Status result = moderation::v1::RegisterOstrelProtoFile();
  return result;
}

}  // namespace zelk::ostrel
