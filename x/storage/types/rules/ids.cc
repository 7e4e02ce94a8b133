/*
 * Derives intent and upload session identifiers by laying the fields out in one buffer and hashing
 * it with SHA-256.
 */
#include "x/storage/types/rules/ids.h"

#include "platform/core/sha256.h"
#include "x/storage/types/rules/preimage.h"
#include "x/storage/types/rules/errors.h"

namespace zelk::storage {

core::Result<Hash> IntentID(std::string_view chain_id, uint64_t block_height,
                            uint64_t intent_counter, const Address& owner, const Hash& file_root) {
  // The 64-byte cap also means the u16 length cast below cannot truncate.
  if (chain_id.empty() || chain_id.size() > 64) return RulesFail(RulesReason::kChainIdLength);
  internal::Preimage p(94 + chain_id.size());
  p.Tag("ostrel/storage/intent-id")
      .U16(static_cast<uint16_t>(chain_id.size()))
      .Tag(chain_id)
      .Raw(owner)
      .Raw(file_root)
      .U64(block_height)
      .U64(intent_counter);
  return core::Sha256(p.View());
}

Hash UploadSessionID(std::string_view chain_id, uint64_t counter, const Address& owner) {
  // The chain id is the only field of variable length, so it needs no length prefix.
  internal::Preimage p(54 + chain_id.size());
  p.Tag("ostrel/storage/session-id").U8(0).U64(counter).Tag(chain_id).Raw(owner);
  return core::Sha256(p.View());
}

}  // namespace zelk::storage
