// The gateway's challenge list, GET /challenges?pending=true&miner=<account>: the protobuf JSON
// form of QueryChallengesResponse, {"challenges": [ChallengeView, ...]}. Keys are the schema
// names or the lowerCamel JSON names; when an object carries both forms of one field the
// lowerCamel value is taken. A key that names no field is logged and passed over, so that one
// stray key costs neither its challenge nor the rest of the list; a value of the wrong form
// still fails the whole list with the codec's error. The body is read by core::ReadJson (its
// nesting and default size limits); its errors come back as "challenge list: <error>".
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/eth/hash.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {

[[nodiscard]] core::Result<std::vector<ChallengeView>> ReadChallengeList(
    std::string_view body, const core::LogFn& log = core::LogToStderr);

// The same list as the proving loop reads it, which acts on no challenge of an answer it does
// not fully understand: a key that names no field, at the top level or inside a challenge,
// refuses the whole answer with "proto: unknown field %q in <message>" (the message
// zelk.storage.QueryChallengesResponse or zelk.storage.ChallengeView). Everything else reads
// as ReadChallengeList reads it.
[[nodiscard]] core::Result<std::vector<ChallengeView>> ReadChallengeListStrict(
    std::string_view body);

// A 32-byte id of a challenge view (challenge_id, intent_id, shard_hash, ...): blanks around it
// ignored, then `kind_prefix` (such as "intent_", which the chain writes before an intent id)
// when present, then "0x" when present, then 64 hex digits of either case.
// Errors: "id must be 64 hex characters, got %q", "id is not hex: %v".
[[nodiscard]] core::Result<eth::Hash32> ReadChallengeId(std::string_view text,
                                                        std::string_view kind_prefix = {});

}  // namespace zelk::storage
