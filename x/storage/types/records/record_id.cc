/*
 * Hashes a tag and length-prefixed parts into one digest, and derives record ids from it.
 */
#include "x/storage/types/records/record_id.h"

#include "platform/core/sha256.h"

namespace zelk::storage {

Hash hashParts(std::string_view tag, std::span<const core::ByteView> parts) {
  size_t size = tag.size();
  for (core::ByteView p : parts) size += 8 + p.size();
  core::Bytes data;
  data.reserve(size);
  data.insert(data.end(), tag.begin(), tag.end());
  for (core::ByteView p : parts) {
    const uint64_t n = p.size();
    // The length goes in as eight bytes, highest first: a 32-byte part is preceded by seven zero
    // bytes and 0x20.
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(n >> shift));
    data.insert(data.end(), p.begin(), p.end());
  }
  return core::Sha256(data);
}

Hash RecordID(std::string_view chain_id, const Hash& collection_id, const Hash& intent_id,
              const Hash& parent_record, std::string_view kind, std::string_view key,
              const Hash& manifest_root) {
  // The order of the parts is itself hashed, so reordering them would change the ids.
  return hashParts(kRecordIDTag, {core::AsBytes(chain_id), collection_id, intent_id, parent_record,
                                  core::AsBytes(kind), core::AsBytes(key), manifest_root});
}

}  // namespace zelk::storage
