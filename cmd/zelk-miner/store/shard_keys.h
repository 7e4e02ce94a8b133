// The path components of the shard store: an intent id and a shard hash become safe file-name
// parts, or the empty key, which every path operation takes as refused.
//
//   intent key := 1..96 of [a-z0-9_-], after trimming white space; nothing is converted
//                 (so "." and ".." and any upper-case letter are invalid)
//   shard key  := the hash trimmed, one leading lower-case "0x" dropped, lower-cased;
//                 1..128 of [0-9a-f]
//
// One 32-byte intent reaches the miner written in several ways: the chain's views and the
// uploads that copy them write "intent_" and 64 lower-case hex digits, a gateway may give the
// bare digits, and an upload may add "0x". The store keeps such an intent under one directory,
// its canonical key, and looks for its shards under every other key an older store may have
// written them under:
//
//   canonical key := "intent_" + the 64 digits in lower case, for an id that names a 32-byte
//                    intent (blanks around it, then optionally "intent_", then optionally
//                    "0x" or "0X", then 64 hex digits of either case); otherwise the intent key
//   spellings     := the canonical key, then, for a 32-byte intent, the digits alone,
//                    "0x" + digits and "intent_0x" + digits
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::miner {

std::string IntentKey(std::string_view intent_id);
std::string ShardKey(std::string_view shard_hash);

// The 64 lower-case hex digits of an id that names a 32-byte intent in one of its written
// forms; none for any other text.
std::optional<std::string> IntentHex(std::string_view intent_id);
// The directory key the store writes an intent's shards under; "" for an unusable id.
std::string CanonicalIntentKey(std::string_view intent_id);
// Every directory key the intent's shards may lie under, the canonical key first; empty for an
// unusable id.
std::vector<std::string> IntentKeySpellings(std::string_view intent_id);
// Two texts that name one intent: equal once trimmed, or both naming the same 32-byte intent.
// A blank text names none.
bool SameIntentId(std::string_view a, std::string_view b);

// The hash trimmed of white space and of one leading lower-case "0x".
std::string_view BareShardHash(std::string_view shard_hash);
// Both texts trimmed of white space and of one leading lower-case "0x" are equal without
// regard to case: two writings of one shard hash.
bool SameShardHash(std::string_view a, std::string_view b);

}  // namespace zelk::miner
