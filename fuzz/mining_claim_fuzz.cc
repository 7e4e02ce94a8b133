// The readers of mining reward bytes: the storage precompile's claim call data, which any EVM
// sender chooses, and the bucket and prune-index keys and values as they lie in the store. The
// first byte picks the reader, the rest is its input; any bytes give an answer or an error,
// never a crash. An accepted bucket re-encodes to its value, and an accepted key carries the
// address and days it was parsed into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/core/bytes.h"
#include "x/storage/keeper/economics/mining_claim_call.h"
#include "x/storage/keeper/economics/mining_rewards.h"
#include "x/storage/keeper/economics/vesting_sweep.h"
#include "x/storage/keeper/keys/economics_keys.h"

namespace {

using zelk::core::ByteView;
namespace keeper = zelk::storage::keeper;

void Check(bool ok) {
  if (!ok) std::abort();
}

void ClaimCall(ByteView in) {
  const bool ok = keeper::ParseClaimMiningRewardsCall(in).has_value();
  Check(ok == (in.size() == 4 && in[0] == 0x9a && in[1] == 0x98 && in[2] == 0x30 &&
               in[3] == 0x25));
}

void Bucket(ByteView in) {
  if (in.empty()) return;
  const size_t key_len = in[0] % 40;
  if (in.size() < 1 + key_len) return;
  const ByteView key = in.subspan(1, key_len);
  const ByteView value = in.subspan(1 + key_len);
  auto read = keeper::decodeMiningRewardBucketAt(key, value);
  if (!read) return;
  Check(keeper::MiningRewardKey(read->miner, read->bucket.Day) ==
        zelk::core::Bytes(key.begin(), key.end()));
  auto again = zelk::storage::EncodeMiningRewardBucket(read->bucket);
  Check(again.has_value() && *again == zelk::core::Bytes(value.begin(), value.end()));
}

void PruneKey(ByteView in) {
  auto parts = keeper::ParseVestingPruneKey(in);
  if (!parts) return;
  Check(keeper::VestingPruneKey(parts->due_day, parts->miner, parts->bucket_day) ==
        zelk::core::Bytes(in.begin(), in.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ClaimCall(in);
      break;
    case 1:
      Bucket(in);
      break;
    default:
      PruneKey(in);
      break;
  }
  return 0;
}
