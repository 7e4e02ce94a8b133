/*
 * Charges a meter around calls passed on to a parent store. A refused charge returns at once, so
 * its place relative to the parent call decides what has already happened when gas runs out. Walks
 * are wrapped in a GasWalk on the same meter, which pays for each row on arrival.
 */
#include "platform/chain/store/gas_kv_store.h"

#include <utility>

#include "platform/core/status_macros.h"

namespace zelk::chain {
namespace {

// The descriptors name where gas went, in the out-of-gas error text.
constexpr std::string_view kHas = "Has";
constexpr std::string_view kDelete = "Delete";
constexpr std::string_view kReadFlat = "ReadFlat";
constexpr std::string_view kReadPerByte = "ReadPerByte";
constexpr std::string_view kWriteFlat = "WriteFlat";
constexpr std::string_view kWritePerByte = "WritePerByte";
constexpr std::string_view kIterNextFlat = "IterNextFlat";
constexpr std::string_view kValuePerByte = "ValuePerByte";

// A refused charge is kept in error_, which makes Valid() false even though the inner walk still
// stands on the unpaid row.
class GasWalk final : public Iterator {
 public:
  // Keeps its own copy of the rates: the walk may outlive the view that opened it.
  GasWalk(std::unique_ptr<Iterator> inner, GasMeter& meter, const GasConfig& config)
      : inner_(std::move(inner)), meter_(&meter), flat_(config.iter_next_cost_flat),
        per_byte_(config.read_cost_per_byte) {
    // The first row is paid for here. A constructor returns no status, so a refusal leaves Iterate
    // successful with an invalid walk, and the caller learns the reason from Close().
    ChargeRow();
  }
  ~GasWalk() override { (void)Close(); }

  bool Valid() const override { return !error_ && inner_->Valid(); }
  void Next() override {
    inner_->Next();
    ChargeRow();
  }
  core::ByteView Key() const override { return inner_->Key(); }
  core::ByteView Value() const override { return inner_->Value(); }
  core::Status Close() override {
    // The inner walk is closed even after a refusal, and the gas error then takes precedence over
    // its status.
    core::Status inner = inner_->Close();
    if (error_) return core::Fail(*error_);
    return inner;
  }

 private:
  // At the default rates a row with a 4-byte key and a 10-byte value costs 30 + 3 x 14 = 72.
  // Reaching the end costs nothing, so an empty range is free.
  void ChargeRow() {
    if (!inner_->Valid()) return;
    core::Status s = meter_->Consume(flat_, kIterNextFlat);
    if (s) {
      s = meter_->ConsumeBytes(per_byte_,
                               uint64_t{inner_->Key().size()} + inner_->Value().size(),
                               kValuePerByte);
    }
    if (!s) error_ = s.error();
  }

  std::unique_ptr<Iterator> inner_;
  GasMeter* meter_;
  Gas flat_;
  Gas per_byte_;
  std::optional<core::Error> error_;
};

}  // namespace

core::Result<std::optional<core::Bytes>> GasKVStore::Get(core::ByteView key) {
  // The flat charge comes first, so a refusal there never reaches the parent. The value's size is
  // known only after the read: by default a 5-byte key with a 20-byte value costs 1000 + 15 + 60 =
  // 1075, and 1015 when no value is found.
  RETURN_IF_ERROR(meter_->Consume(config_.read_cost_flat, kReadFlat));
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, parent_->Get(key));
  RETURN_IF_ERROR(meter_->ConsumeBytes(config_.read_cost_per_byte, key.size(), kReadPerByte));
  if (value) {
    RETURN_IF_ERROR(
        meter_->ConsumeBytes(config_.read_cost_per_byte, value->size(), kReadPerByte));
  }
  return value;
}

core::Result<bool> GasKVStore::Has(core::ByteView key) {
  RETURN_IF_ERROR(meter_->Consume(config_.has_cost, kHas));
  return parent_->Has(key);
}

core::Status GasKVStore::Set(core::ByteView key, core::ByteView value) {
  RETURN_IF_ERROR(meter_->Consume(config_.write_cost_flat, kWriteFlat));
  // Charges already made stay on the meter if a later one is refused. By default a 5-byte key and
  // a 20-byte value cost 2000 + 150 + 600 = 2750.
  RETURN_IF_ERROR(meter_->ConsumeBytes(config_.write_cost_per_byte, key.size(), kWritePerByte));
  RETURN_IF_ERROR(
      meter_->ConsumeBytes(config_.write_cost_per_byte, value.size(), kWritePerByte));
  return parent_->Set(key, value);
}

core::Status GasKVStore::Delete(core::ByteView key) {
  RETURN_IF_ERROR(meter_->Consume(config_.delete_cost, kDelete));
  return parent_->Delete(key);
}

core::Result<std::unique_ptr<Iterator>> GasKVStore::Iterate(KeyRange range, Direction direction) {
  ASSIGN_OR_RETURN(std::unique_ptr<Iterator> inner, parent_->Iterate(range, direction));
  return std::unique_ptr<Iterator>(std::make_unique<GasWalk>(std::move(inner), *meter_, config_));
}

}  // namespace zelk::chain
