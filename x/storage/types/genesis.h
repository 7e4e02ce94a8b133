// The storage module's genesis state: its default and its check. Tokenomics is applied and
// checked by the keeper, not here.
#pragma once

#include "platform/core/error.h"
#include "proto/zelk/storage/genesis.zpb.h"

namespace zelk::storage {

// The default parameter set and no Tokenomics.
GenesisState DefaultGenesis();

// Completes a copy of the genesis parameter set (Normalize) and validates it (Validate); gives
// Validate's error unchanged. Tokenomics is not looked at, and `genesis` is not changed.
core::Status ValidateGenesis(const GenesisState& genesis);

}  // namespace zelk::storage
