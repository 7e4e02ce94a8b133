// A gas-metered view of a store: every operation is charged to a gas meter at the rates of a
// GasConfig before (writes) or as (reads) it reaches the store under it.
//   Get     read_cost_flat, then read_cost_per_byte x key, and x value when one is found
//   Has     has_cost
//   Set     write_cost_flat + write_cost_per_byte x (key + value), before the write
//   Delete  delete_cost, before the delete
//   walk    iter_next_cost_flat + read_cost_per_byte x (key + value) for every row stepped onto
// An operation the meter refuses fails with the out-of-gas error and, for writes, leaves the
// store unchanged; a walk refused a step turns invalid and its Close() gives the error.
// The view and its walks hold copies of the rates and references to the store and the meter,
// which must outlive them (a walk may outlive the view that opened it).
#pragma once

#include <memory>
#include <optional>

#include "platform/chain/store/gas_config.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/kv_store.h"

namespace zelk::chain {

class GasKVStore final : public KVStore {
 public:
  GasKVStore(KVStore& parent, GasMeter& meter, const GasConfig& config)
      : parent_(&parent), meter_(&meter), config_(config) {}

  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override;
  core::Result<bool> Has(core::ByteView key) override;
  core::Status Set(core::ByteView key, core::ByteView value) override;
  core::Status Delete(core::ByteView key) override;
  core::Result<std::unique_ptr<Iterator>> Iterate(KeyRange range, Direction direction) override;
  uint64_t WriteCount() const override { return parent_->WriteCount(); }

 private:
  KVStore* parent_;
  GasMeter* meter_;
  GasConfig config_;
};

}  // namespace zelk::chain
