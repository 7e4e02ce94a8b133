/*
 * Walks the keeper's store for the query handlers: whole tables, records reached through an index,
 * and single pages of an index. Table scans run from ScanTyped through scanRows or scanSubRows
 * into WalkWidth, which checks key widths; WalkIndexed uses WalkWidth too and follows each id to
 * its record. Their visitors answer true to go on and false to stop, whereas a walkIndexPage
 * visitor answers whether the row counts toward the page. As false ends a scan without an error,
 * the typed scans keep a callback's failure in a local and return it after the walk.
 */
#include "x/storage/keeper/service/queries/query_scans.h"

#include "platform/chain/store/prefix_end.h"
#include "platform/core/hex.h"

#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/service/queries/query_text.h"

namespace zelk::storage::keeper {
namespace {

Hash IdAt(core::ByteView key, size_t at) {
  Hash id{};
  std::copy(key.begin() + static_cast<std::ptrdiff_t>(at),
            key.begin() + static_cast<std::ptrdiff_t>(at + 32), id.begin());
  return id;
}

// A walk over `prefix` whose keys must be `width` long; `what` names the prefix in the error.
core::Status WalkWidth(const Keeper& k, chain::Context& ctx, const core::Bytes& prefix,
                       size_t width, const std::string& what, const RowVisitor& visit) {
  std::optional<core::Error> bad;
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, prefix, [&](const PrefixRow& row) -> core::Result<bool> {
    if (row.key.size() != width) {
      // A key of another width fails the scan, since the callers cut ids at fixed offsets.
      bad = core::Error::New("unexpected key width " + std::to_string(row.key.size()) +
                             " under prefix " + what);
      return false;
    }
    return visit(row.key, row.value);
  }));
  if (bad) return std::unexpected(*bad);
  return {};
}

// A typed scan: the id after `skip` prefix bytes, the value through `decode`.
template <typename T, typename Decode, typename Visit>
core::Status ScanTyped(const Keeper& k, chain::Context& ctx, std::initializer_list<uint8_t> prefix,
                       Decode decode, const Visit& visit) {
  // `prefix` must hold one or two bytes: one goes with 33-byte keys, two with 34-byte keys, the id
  // taking the last 32 either way.
  const size_t skip = prefix.size();
  std::optional<core::Error> decode_error;
  auto row = [&](core::ByteView key, core::ByteView value) {
    core::Result<T> rec = decode(value);
    if (!rec) {
      decode_error = rec.error();
      return false;
    }
    return visit(IdAt(key, skip), *rec);
  };
  const uint8_t first = *prefix.begin();
  if (skip == 1) {
    RETURN_IF_ERROR(scanRows(k, ctx, first, 33, row));
  } else {
    RETURN_IF_ERROR(scanSubRows(k, ctx, first, *(prefix.begin() + 1), row));
  }
  if (decode_error) return std::unexpected(*decode_error);
  return {};
}

// The records an index of two prefix bytes, its fields and the record's id names, in the index's
// order: each read under `record_key` of its id; a row whose record is gone is passed over.
template <typename T, typename RecordKey, typename Decode, typename Visit>
core::Status WalkIndexed(const Keeper& k, chain::Context& ctx, const core::Bytes& index_prefix,
                         RecordKey record_key, Decode decode, const Visit& visit) {
  // An index prefix of 6 bytes makes keys of 38, with the id at 6. The prefix needs at least two
  // bytes, as the error text names both.
  const size_t width = index_prefix.size() + 32;
  std::optional<core::Error> failed;
  RETURN_IF_ERROR(WalkWidth(
      k, ctx, index_prefix, width, "0x" + byteHex(index_prefix[0]) + "/0x" + byteHex(index_prefix[1]),
      [&](core::ByteView key, core::ByteView) {
        const Hash id = IdAt(key, width - 32);
        auto value = k.store(ctx).Get(record_key(id));
        if (!value) {
          failed = value.error();
          return false;
        }
        if (!*value) return true;
        core::Result<T> rec = decode(**value);
        if (!rec) {
          failed = rec.error();
          return false;
        }
        return visit(id, *rec);
      }));
  if (failed) return std::unexpected(*failed);
  return {};
}

}  // namespace

core::Status scanRows(const Keeper& k, chain::Context& ctx, uint8_t prefix, size_t width,
                      const RowVisitor& visit) {
  return WalkWidth(k, ctx, core::Bytes{prefix}, width, "0x" + byteHex(prefix), visit);
}

core::Status scanSubRows(const Keeper& k, chain::Context& ctx, uint8_t first, uint8_t second,
                         const RowVisitor& visit) {
  return WalkWidth(k, ctx, core::Bytes{first, second}, 34,
                   "0x" + byteHex(first) + "/0x" + byteHex(second), visit);
}

core::Status scanIntents(const Keeper& k, chain::Context& ctx, const IdVisitor<Intent>& visit) {
  return ScanTyped<Intent>(k, ctx, {prefix::kIntent}, DecodeIntent, visit);
}
core::Status scanChallenges(const Keeper& k, chain::Context& ctx,
                            const IdVisitor<Challenge>& visit) {
  return ScanTyped<Challenge>(k, ctx, {prefix::kChallenge}, DecodeChallenge, visit);
}
// `index_prefix` must run right up to the challenge id, with the fields before it filled in, or
// the width test fails.
core::Status scanIndexedChallenges(const Keeper& k, chain::Context& ctx,
                                   const core::Bytes& index_prefix,
                                   const IdVisitor<Challenge>& visit) {
  return WalkIndexed<Challenge>(k, ctx, index_prefix, ChallengeKey, DecodeChallenge, visit);
}
// Pages by key, not by offset. next_key names the first row not visited, and the next call starts
// at that row, inclusive. With five counted rows and size 2 the pages hold rows 1 and 2, 3 and 4,
// then 5, with next_key naming row 3, row 5 and nothing.
core::Status walkIndexPage(const Keeper& k, chain::Context& ctx, const core::Bytes& prefix,
                           size_t width, const std::string& page_key, uint32_t size,
                           const PageVisitor& visit, std::string& next_key) {
  // Cleared first, so a failure or the last page leaves no old cursor in the caller's string.
  next_key.clear();
  core::Bytes start = prefix;
  if (!page_key.empty()) {
    auto suffix = core::HexDecode(page_key);
    // The decoded suffix has to complete the key exactly: a 34-byte prefix and a width of 66 call
    // for 32 bytes, or 64 hex digits. The prefix comes from the caller and not from the page key,
    // so a page key cannot move the walk out of it.
    if (!suffix || prefix.size() + suffix->size() != width) {
      return std::unexpected(InvalidArgument("invalid page_key"));
    }
    start.insert(start.end(), suffix->begin(), suffix->end());
  }
  const std::string what = "0x" + byteHex(prefix[0]) + "/0x" + byteHex(prefix[1]);
  auto st = k.store(ctx);
  // Held in a local because the view given to Ascending points into it. Without an end the walk
  // has no upper bound.
  const std::optional<core::Bytes> end = chain::PrefixEnd(prefix);
  ASSIGN_OR_RETURN(auto it,
                   st.Ascending(start, end ? std::optional<core::ByteView>(*end) : std::nullopt));
  uint32_t counted = 0;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    if (key.size() != width) {
      (void)it->Close();
      return core::Fail("unexpected key width " + std::to_string(key.size()) + " under prefix " +
                        what);
    }
    // Tested before the visit, so it takes a further row to set next_key. That row has not been
    // checked by the visitor, so a following page can turn out empty.
    if (counted >= size) {
      next_key = core::HexEncode(key.subspan(prefix.size()));
      break;
    }
    // The visitor reads the store under the open walk and never writes it.
    auto counts = visit(key);
    if (!counts) {
      (void)it->Close();
      return std::unexpected(counts.error());
    }
    if (*counts) ++counted;
  }
  return it->Close();
}
core::Status scanSessions(const Keeper& k, chain::Context& ctx,
                          const IdVisitor<UploadSession>& visit) {
  return ScanTyped<UploadSession>(k, ctx, {prefix::kUploadSessions, prefix::kRecord},
                                  DecodeUploadSession, visit);
}
core::Status scanRecords(const Keeper& k, chain::Context& ctx, const IdVisitor<Record>& visit) {
  return ScanTyped<Record>(k, ctx, {prefix::kDataRecords, prefix::kRecord}, DecodeRecord, visit);
}
core::Status scanEnvelopes(const Keeper& k, chain::Context& ctx, const IdVisitor<Envelope>& visit) {
  return ScanTyped<Envelope>(k, ctx, {prefix::kKeyEnvelopes, prefix::kRecord}, DecodeEnvelope,
                             visit);
}
core::Status scanRepairTasks(const Keeper& k, chain::Context& ctx,
                             const RecordVisitor<RepairTask>& visit) {
  return ScanTyped<RepairTask>(k, ctx, {prefix::kRepairTasks, prefix::kRecord}, DecodeRepairTask,
                               [&](const Hash&, const RepairTask& t) { return visit(t); });
}
core::Status scanDeleteTasks(const Keeper& k, chain::Context& ctx,
                             const RecordVisitor<DeleteTask>& visit) {
  return ScanTyped<DeleteTask>(k, ctx, {prefix::kDeleteTasks, prefix::kRecord}, DecodeDeleteTask,
                               [&](const Hash&, const DeleteTask& t) { return visit(t); });
}

core::Status scanMinerDeleteTasks(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                  const RecordVisitor<DeleteTask>& visit) {
  // Another miner's task answers true to keep the walk going; for this miner's tasks the visitor
  // decides.
  const auto theirs = [&](const DeleteTask& t) { return t.MinerID != miner_id || visit(t); };
  ASSIGN_OR_RETURN(bool indexed, deleteTasksIndexedByMiner(k, ctx));
  // Without the index the whole table is read and filtered. The same filter runs on the index
  // path, so a record whose miner does not match its index row is dropped there too; the order of
  // tasks can differ between the two.
  if (!indexed) return scanDeleteTasks(k, ctx, theirs);
  return WalkIndexed<DeleteTask>(k, ctx, DeletesByMinerPrefix(miner_id), DeleteTaskKey,
                                 DecodeDeleteTask,
                                 [&](const Hash&, const DeleteTask& t) { return theirs(t); });
}

namespace {
std::optional<Address> MinerAddress(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  if (miner_id == 0) return std::nullopt;
  auto m = GetMiner(k, ctx, miner_id);
  // A failed read and an unknown miner look the same to the callers, which then give an empty
  // string.
  if (!m || !m->found) return std::nullopt;
  return m->value.Address;
}
}  // namespace

std::string minerAddressByID(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  auto a = MinerAddress(k, ctx, miner_id);
  return a ? renderAddrBech32(*a) : std::string();
}

std::string minerAddressEvmByID(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  auto a = MinerAddress(k, ctx, miner_id);
  return a ? renderAddrEvm(*a) : std::string();
}

// The key is one prefix byte, an 8-byte big-endian time at 1 and the 4-byte miner id at 9, 13
// bytes in all. Big-endian time sorts the rows by time, so the first match is the miner's earliest
// and ends the walk. 0 also means that no row was found.
int64_t minerRedeemAt(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  int64_t at = 0;
  auto walked = ScanPrefixRows(k, ctx, core::Bytes{prefix::kRedemptionQueue},
                               [&](const PrefixRow& row) -> core::Result<bool> {
                                 if (row.key.size() != 13) return true;
                                 if (ReadBigEndian(row.key, 9, 4) != miner_id) return true;
                                 at = static_cast<int64_t>(ReadBigEndian(row.key, 1, 8));
                                 return false;
                               });
  // A store failure reads as no row: the redemption time has no error of its own.
  if (!walked) return 0;
  return at;
}

}  // namespace zelk::storage::keeper
