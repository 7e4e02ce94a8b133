// Tagged hashes of several parts, and the id of a collection record built on them.
//
// hashParts(tag, parts) := SHA-256(tag | for each part: u64be(len(part)) | part)
// RecordID              := hashParts("ostrel/storage/record-id" 0x00, chain id,
//                          collection id, intent id, parent record id, kind, key,
//                          manifest root)
//
// Each part carries its own length, so ("a", "bc") and ("ab", "c") give different hashes.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/core/bytes.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

// The record id tag: 24 letters and one zero byte, which is hashed.
inline constexpr std::string_view kRecordIDTag{"ostrel/storage/record-id\0", 25};

Hash hashParts(std::string_view tag, std::span<const core::ByteView> parts);
inline Hash hashParts(std::string_view tag, std::initializer_list<core::ByteView> parts) {
  return hashParts(tag, std::span<const core::ByteView>(parts.begin(), parts.size()));
}

// The owner, deal id, file root and creation time do not enter the id.
Hash RecordID(std::string_view chain_id, const Hash& collection_id, const Hash& intent_id,
              const Hash& parent_record, std::string_view kind, std::string_view key,
              const Hash& manifest_root);

}  // namespace zelk::storage
