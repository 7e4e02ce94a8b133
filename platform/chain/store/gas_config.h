// The gas rates of a metered store view: flat costs per operation and costs per byte of key and
// value. The defaults are the common chain framework's key-value rates.
#pragma once

#include "platform/chain/store/gas_meter.h"

namespace zelk::chain {

struct GasConfig {
  Gas has_cost = 1000;
  Gas delete_cost = 1000;
  Gas read_cost_flat = 1000;
  // Per byte of the key and of the value read; also per byte of each row a walk steps onto.
  Gas read_cost_per_byte = 3;
  Gas write_cost_flat = 2000;
  // Per byte of the key and of the value written.
  Gas write_cost_per_byte = 30;
  // Per row a walk steps onto.
  Gas iter_next_cost_flat = 30;
};

}  // namespace zelk::chain
