// Genesis states in the protobuf JSON mapping: keys are schema names, every field is written
// (zero values, empty sequences as [], absent records as null), 64-bit integers and big
// integers are strings, enums their names. Reading refuses unknown keys and big integers that
// are not integer text (proto/json.h has the reading rules).
#pragma once

#include "platform/core/error.h"
#include "platform/proto/json.h"
#include "platform/proto/message.h"

namespace zelk::chain {

proto::Json GenesisToJson(const proto::Message& state);

// Resets `state`, then reads `json` into it. Errors behind "genesis of %s" (the full name).
core::Status GenesisFromJson(const proto::Json& json, proto::Message& state);

}  // namespace zelk::chain
