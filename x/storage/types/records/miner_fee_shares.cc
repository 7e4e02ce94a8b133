/*
 * Splits a pool by receipt count in exact integer arithmetic, after checking that the counts are
 * nonzero and sum to the total.
 */
#include "x/storage/types/records/miner_fee_shares.h"

namespace zelk::storage {

core::Result<std::vector<DealReleaseShare>> MinerFeeShares(
    const Amount& pool, const std::map<uint32_t, uint16_t>& counts, uint16_t total) {
  if (!pool || pool->sign() < 0 || core::BitLen(*pool) > 128) {
    return core::Fail(ErrU128Overflow());
  }
  if (total == 0 || total > kFeeSplitMaxReceipts) {
    return core::Fail("invalid total receipt count for fee split");
  }
  if (counts.empty() || counts.size() > kFeeSplitMaxReceipts) {
    return core::Fail("invalid miner count for fee split");
  }
  // At most 900 counts of up to 65535 each are added, so the 64-bit sum cannot wrap.
  uint64_t sum = 0;
  for (const auto& [miner, count] : counts) {
    if (miner == 0 || count == 0) {
      return core::Fail("fee split counts require nonzero miner IDs and receipt counts");
    }
    sum += count;
  }
  if (sum != total) return core::Fail("fee split counts do not sum to total receipts");

  // std::map walks its keys in ascending order, so the last entry is the highest id.
  std::vector<DealReleaseShare> shares;
  shares.reserve(counts.size());
  core::BigInt allocated = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // Multiplying before dividing keeps precision. With a pool of 100 and three miners holding one
    // receipt each, the first two get 100 * 1 / 3 = 33 and the last gets 100 - 66 = 34.
    core::BigInt share =
        std::next(it) == counts.end() ? *pool - allocated : *pool * it->second / total;
    if (share.sign() < 0 || core::BitLen(share) > 128) return core::Fail(ErrU128Overflow());
    allocated += share;
    shares.push_back(DealReleaseShare{it->first, std::move(share), core::BigInt(0)});
  }
  if (allocated != *pool) return core::Fail("fee split did not allocate the complete miner pool");
  return shares;
}

}  // namespace zelk::storage
