// zelk-miner's 56 flags: their names, types, defaults (those of a default-constructed Config)
// and help texts.
#pragma once

#include "cmd/zelk-miner/cli/config.h"
#include "platform/flag/flag_set.h"

namespace zelk::miner {

inline constexpr int kFlagCount = 56;

// Defines every flag on `set` over the fields of `config`, which must outlive the set; each
// field is reset to its default.
void DefineFlags(flag::FlagSet& set, Config& config);

}  // namespace zelk::miner
