// The text form of a token mode: its schema name, or for a value the schema does not name its
// decimal digits ("-1", "2").
#pragma once

#include <string>

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {

std::string TokenModeString(v1::TokenMode mode);

}  // namespace zelk::agentkey
