// Walks over one record kind of the storage module's store for the queries, and the lookups by
// miner id that the views need. Everything here only reads.
//
// A walk hands each row to a callback that answers true to go on and false to stop. A key of
// the wrong width under the walked prefix ends it with "unexpected key width %d under prefix
// 0x%x" (or ".../0x%x" for a two-byte prefix); a record that does not decode ends a typed scan
// with the decoder's error. A callback's own failure is the callback's to keep: it answers
// false and its caller looks at the state it kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_challenge.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/records/state_session.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

using RowVisitor = std::function<bool(core::ByteView key, core::ByteView value)>;

// The rows under the one-byte prefix, each key exactly `width` bytes long.
core::Status scanRows(const Keeper& k, chain::Context& ctx, uint8_t prefix, size_t width,
                      const RowVisitor& visit);
// The rows under the two-byte prefix, each key 34 bytes long.
core::Status scanSubRows(const Keeper& k, chain::Context& ctx, uint8_t first, uint8_t second,
                         const RowVisitor& visit);

template <typename T>
using IdVisitor = std::function<bool(const Hash& id, const T& record)>;
template <typename T>
using RecordVisitor = std::function<bool(const T& record)>;

core::Status scanIntents(const Keeper& k, chain::Context& ctx, const IdVisitor<Intent>& visit);
core::Status scanChallenges(const Keeper& k, chain::Context& ctx,
                            const IdVisitor<Challenge>& visit);
// The challenges named by the index rows under `index_prefix` (ChallengesByMinerPrefix or
// OpenChallengesPrefix), in ascending challenge id; a row whose record is gone is passed over.
core::Status scanIndexedChallenges(const Keeper& k, chain::Context& ctx,
                                   const core::Bytes& index_prefix,
                                   const IdVisitor<Challenge>& visit);
// One page of an index walk: the rows under `prefix` (each `width` bytes long) in ascending key
// order from `page_key` on, the hex text of a key's bytes after the prefix (empty: from the
// first row). `visit` answers whether the row counts for the page (an index row whose record
// is gone or no longer matches does not); once `size` rows counted, the walk stops and
// `next_key` is the page key of the following row (empty when there is none). A page key that
// is not hex of the key's remaining width is the invalid-argument status "invalid page_key".
using PageVisitor = std::function<core::Result<bool>(core::ByteView key)>;
core::Status walkIndexPage(const Keeper& k, chain::Context& ctx, const core::Bytes& prefix,
                           size_t width, const std::string& page_key, uint32_t size,
                           const PageVisitor& visit, std::string& next_key);
core::Status scanSessions(const Keeper& k, chain::Context& ctx,
                          const IdVisitor<UploadSession>& visit);
core::Status scanRecords(const Keeper& k, chain::Context& ctx, const IdVisitor<Record>& visit);
core::Status scanEnvelopes(const Keeper& k, chain::Context& ctx, const IdVisitor<Envelope>& visit);
core::Status scanRepairTasks(const Keeper& k, chain::Context& ctx,
                             const RecordVisitor<RepairTask>& visit);
core::Status scanDeleteTasks(const Keeper& k, chain::Context& ctx,
                             const RecordVisitor<DeleteTask>& visit);
// The delete tasks of miner `miner_id` in task id order, as scanDeleteTasks meets them: through
// the miner's index rows on a chain that indexes every task (a row whose record is gone is
// passed over), through the whole scan on one that does not.
core::Status scanMinerDeleteTasks(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                  const RecordVisitor<DeleteTask>& visit);

// The miner's address in bech32 and in EIP-55 form; the empty text for id 0, for a miner that
// is absent or unreadable, and for the all-zero address.
std::string minerAddressByID(const Keeper& k, chain::Context& ctx, uint32_t miner_id);
std::string minerAddressEvmByID(const Keeper& k, chain::Context& ctx, uint32_t miner_id);
// The time at which the miner's stake becomes redeemable: its first row in the redemption
// queue; 0 without one.
int64_t minerRedeemAt(const Keeper& k, chain::Context& ctx, uint32_t miner_id);

}  // namespace zelk::storage::keeper
