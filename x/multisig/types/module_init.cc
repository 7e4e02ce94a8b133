/*
 * Registers the schema file on the first call and keeps the result, failures included.
 */
#include "x/multisig/types/module_init.h"

#include "proto/zelk/multisig/v1/multisig.zpb.h"

namespace zelk::multisig {

core::Status InitMultisigModule() {
  static const core::Status result = v1::RegisterMultisigProtoFile();
  return result;
}

}  // namespace zelk::multisig
