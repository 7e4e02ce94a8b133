// The module's parameter set, the protobuf Params stored under the single-byte key 0xA1: the
// one record of the module not kept in the canonical record form.
//
// Every keeper operation that needs a parameter reads it through GetParams, so a stored set
// that lacks a field which normalisation refills reads as if that field held its default.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// The stored set, normalised, or the defaults while none is stored. A stored value that does
// not decode is the decoder's error (nothing repairs it but a new update).
core::Result<Params> GetParams(const Keeper& k, chain::Context& ctx);

// Normalises and validates `params` (the validation error unchanged), encodes them, rebuilds
// the audit-weight aggregate under them (its error is given back and nothing is written),
// writes the set and rebuilds the network stored-bytes aggregate. Needs the registry ("storage
// registry is unavailable").
core::Status SetParams(const Keeper& k, chain::Context& ctx, Params params);

}  // namespace zelk::storage::keeper
