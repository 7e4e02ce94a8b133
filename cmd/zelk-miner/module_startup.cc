/*
 * Runs the modules' initialisers strictly one after another. A failure returns at once: the later
 * modules are not started, and nothing here undoes the earlier ones.
 */
#include "cmd/zelk-miner/module_startup.h"

#include "platform/core/status_macros.h"
#include "x/agentkey/types/module_init.h"
#include "x/multisig/types/module_init.h"
#include "x/ostrel/types/module_init.h"
#include "x/retrieval/types/module_init.h"
#include "x/storage/types/module/module_init.h"
#include "x/txblacklist/types/module_init.h"

namespace zelk::miner {

core::Status StartModules() {
  RETURN_IF_ERROR(storage::InitStorageModule());
  RETURN_IF_ERROR(agentkey::InitAgentKeyModule());
  RETURN_IF_ERROR(ostrel::InitModerationModule());
  RETURN_IF_ERROR(multisig::InitMultisigModule());
  RETURN_IF_ERROR(retrieval::InitRetrievalModule());
  return txblacklist::InitTxBlacklistModule();
}

}  // namespace zelk::miner
