// The secret store and the native signer of the running application: the backend of this
// machine, the cached master secret, the unlocked wallets and the gateway client, made once and
// kept for the life of the process (commands on the pool may still run while the application
// shuts down, so nothing here is destroyed before the process ends; the unlocked keys and vault
// keys are wiped when it exits), with their commands. Called once per process.
#pragma once

#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/signer/unlocked_wallets.h"

namespace zelk::desktop::signer {

std::vector<Command> WalletKeyCommands();

// The unlocked wallets of that same module (the mining start takes a wallet's key from here).
const UnlockedWallets& ProcessUnlockedWallets();

}  // namespace zelk::desktop::signer
