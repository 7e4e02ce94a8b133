// The chain modules' start-up, run once when the program starts, before any mode: the storage
// module library's (its constants, registered errors, amino codec and five schema files,
// x/storage/types/module/module_init.h), then the agent key module library's (its enum, its
// message types and its schema file, x/agentkey/types/module_init.h), then the moderation
// module library's (its message types and schema file, x/ostrel/types/module_init.h), the
// multisig module library's (x/multisig/types/module_init.h), then the retrieval and
// transaction blacklist types' (their errors and schema files, x/retrieval/types/module_init.h,
// x/txblacklist/types/module_init.h). The first failure is the result; the program then stops
// with status 1 (a second registration of a name, such as
// "proto: duplicate enum registered: zelk.agentkey.v1.TokenMode", is one).
#pragma once

#include "platform/core/error.h"

namespace zelk::miner {

[[nodiscard]] core::Status StartModules();

}  // namespace zelk::miner
