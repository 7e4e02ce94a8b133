/*
 * Derives the module's fixed amounts from one shared 10^18 value, each held in a function-local
 * static that C++ initialises once even when threads make the first call together.
 */
#include "x/storage/types/params/params_amounts.h"

#include "platform/core/bigint.h"
#include "platform/core/check.h"

namespace zelk::storage {

namespace {
const core::BigInt& WeiPerOst() {
  // Being local, it is ready whenever another file's start-up code asks for it; 10^18 still fits
  // the uint64 literal.
  static const core::BigInt v = core::BigInt(1000000000000000000ull);
  return v;
}
}  // namespace

// Multiplied as BigInt because n × 10^18 leaves the uint64 range from n = 19 on.
core::BigInt OstWei(uint64_t n) { return core::BigInt(n) * WeiPerOst(); }

core::BigInt OstWeiDiv(uint64_t n) {
  ZELK_CHECK(n != 0);  // Only the constants above call this.
  return WeiPerOst() / n;
}

const core::BigInt& OneOst() { return WeiPerOst(); }

const core::BigInt& PerBlockEmissionCap() {
  static const core::BigInt v = OstWei(1000);
  return v;
}

const core::BigInt& RecoveryFeeAdvanceDefault() {
  static const core::BigInt v = OstWei(1);
  return v;
}

const core::BigInt& CreateIntentFeePerGibDefault() {
  static const core::BigInt v = OstWeiDiv(200);
  return v;
}

const core::BigInt& MinCancellationFeeDefault() {
  static const core::BigInt v = OstWeiDiv(100);
  return v;
}

const core::BigInt& MinerDrainFeePerGibDefault() {
  static const core::BigInt v = OstWei(1) / 5;
  return v;
}

const core::BigInt& MinerDrainMinTaskFeeDefault() {
  static const core::BigInt v = OstWei(1) / 20;
  return v;
}

const core::BigInt& MaxBaseFeePerBytePerDay() {
  static const core::BigInt v = OstWei(1);
  return v;
}

}  // namespace zelk::storage
