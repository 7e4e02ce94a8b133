// The storage module's genesis state: its default and its check. Tokenomics is applied and
// checked by the keeper, not here.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "proto/zelk/storage/genesis.zpb.h"

namespace zelk::storage {

// The default parameter set and no Tokenomics.
GenesisState DefaultGenesis();

// Completes a copy of the genesis parameter set (Normalize) and validates it (Validate); gives
// Validate's error unchanged. Tokenomics is not looked at, and `genesis` is not changed.
core::Status ValidateGenesis(const GenesisState& genesis);

// Checks the storage section of a genesis document: decodes it from the protobuf JSON mapping
// (a failure reads "storage genesis: " + the decoder's error), then ValidateGenesis.
core::Status ValidateGenesisJSON(std::string_view json);

// The genesis state in its JSON form: the protobuf JSON mapping with schema names as keys.
std::string GenesisJSON(const GenesisState& genesis);

}  // namespace zelk::storage
