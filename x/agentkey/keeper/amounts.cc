/*
 * Converts between stored big-integer fields and the Int used for arithmetic, passing on
 * FromBigInt's error for a value it rejects.
 */
#include "x/agentkey/keeper/amounts.h"

#include "platform/core/bigint.h"

namespace zelk::agentkey {

core::Result<chain::Int> AmountOf(const proto::BigIntField& field) {
  if (!field) return chain::Int();
  return chain::Int::FromBigInt(*field);
}

proto::BigIntField FieldOf(const chain::Int& v) { return proto::BigIntField(v.Big()); }

}  // namespace zelk::agentkey
