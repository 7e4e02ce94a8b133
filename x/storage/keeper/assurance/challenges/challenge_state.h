// Challenge records (storage challenges and retrieval probes alike) and their deadline index:
//
//   0x93 | challenge id                         33 bytes   the Challenge record
//   0xB3 | DeadlineUnix i64 | challenge id      41 bytes   0x01, for every open challenge with
//                                                          a positive deadline
//
//   0xBD 0x01 | miner id u32 | challenge id       38 bytes   0x01, for every challenge
//   0xBD 0x02 | miner id u32 | challenge id       38 bytes   0x01, for every open challenge
//   0xBD 0x03 | challenge id                      34 bytes   0x01, for every open challenge
//   0xBD 0x04 | closed-at i64 | challenge id      42 bytes   0x01, for every closed challenge
//                                                          (challenge_retention.h)
//
// SetChallenge is the only writer and keeps the indexes in step: walking 0xB3 gives the open
// challenges in ascending deadline, ties in ascending id; walking 0xBD gives a miner's
// challenges (or its open ones, or all open ones) in ascending id, so that the challenge
// listing costs what it answers rather than every challenge ever stored. A challenge that
// closes (or is stored closed) gets its entry in 0xBD 0x04 at the block time; saving a closed
// challenge again leaves the entry it has.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

// Not found gives a zero record; a value that does not decode is the decoder's error.
core::Result<Found<Challenge>> GetChallenge(const Keeper& k, chain::Context& ctx,
                                            const Hash& challenge_id);
// "challenge record is invalid" for a zero id, miner 0 or a stored record of another id; the
// encoder's errors. Nothing is written on an error.
core::Status SetChallenge(const Keeper& k, chain::Context& ctx, const Challenge& c);

}  // namespace zelk::storage::keeper
