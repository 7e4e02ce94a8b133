// The storage precompile's claim call data, which any EVM sender chooses: any bytes are the
// claim or a refusal, never a crash, and exactly the bare selector 9a983025 is the claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/core/bytes.h"
#include "x/storage/types/rules/claim_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelk::core::ByteView in(data, size);
  const bool ok = zelk::storage::ParseClaimMiningRewardsCall(in).has_value();
  const bool claim = size == 4 && data[0] == 0x9a && data[1] == 0x98 && data[2] == 0x30 &&
                     data[3] == 0x25;
  if (ok != claim) std::abort();
  return 0;
}
