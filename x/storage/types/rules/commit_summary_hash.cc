/*
 * Hashes a batch commit's intent id, count and per-miner digests into one value.
 */
#include "x/storage/types/rules/commit_summary_hash.h"

#include "platform/core/sha256.h"
#include "x/storage/types/rules/preimage.h"

namespace zelk::storage {

Hash LastCommitHash(const Hash& intent_id, uint16_t count,
                    const std::map<uint32_t, Hash>& digests) {
  // 63 is 29 + 32 + 2, and each entry adds 4 + 32 = 36 bytes.
  internal::Preimage p(63 + 36 * digests.size());
  p.Tag("ostrel/storage/commit-summary").Raw(intent_id).U16(count);
  for (const auto& [miner_id, digest] : digests) p.U32(miner_id).Raw(digest);
  return core::Sha256(p.View());
}

}  // namespace zelk::storage
