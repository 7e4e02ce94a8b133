// Amounts of the module's records: big-integer fields read as the framework's Int (an absent
// field is 0) and written back.
#pragma once

#include "platform/chain/int.h"
#include "platform/core/error.h"
#include "platform/proto/bigint_field.h"

namespace zelk::agentkey {

// "integer overflow" for a stored value beyond 256 bits.
core::Result<chain::Int> AmountOf(const proto::BigIntField& field);
proto::BigIntField FieldOf(const chain::Int& v);

}  // namespace zelk::agentkey
