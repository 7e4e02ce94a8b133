// The path components of the shard store: an intent id and a shard hash become safe file-name
// parts, or the empty key, which every path operation takes as refused.
//
//   intent key := 1..96 of [a-z0-9_-], after trimming white space; nothing is converted
//                 (so "." and ".." and any upper-case letter are invalid)
//   shard key  := the hash trimmed, one leading lower-case "0x" dropped, lower-cased;
//                 1..128 of [0-9a-f]
#pragma once

#include <string>
#include <string_view>

namespace zelk::miner {

std::string IntentKey(std::string_view intent_id);
std::string ShardKey(std::string_view shard_hash);

// The hash trimmed of white space and of one leading lower-case "0x".
std::string_view BareShardHash(std::string_view shard_hash);
// Both texts trimmed of white space and of one leading lower-case "0x" are equal without
// regard to case: two writings of one shard hash.
bool SameShardHash(std::string_view a, std::string_view b);

}  // namespace zelk::miner
