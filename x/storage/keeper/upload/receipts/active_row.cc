/*
 * Encodes and decodes the stored form of an active row and writes or deletes its three store
 * entries together. Numbers are big-endian at fixed offsets with no separators, so a row is
 * recognised by its exact length before a byte of it is read. The forward value alone lacks the
 * miner and sequence, which live in the key, and the two parsers differ in who supplies them.
 */
#include "x/storage/keeper/upload/receipts/active_row.h"

#include <algorithm>

#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kForwardRowValueBytes = 34;

// The caller must have checked that offset + width lies inside b; there is no bounds test here.
uint64_t BigEndianAt(core::ByteView b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[offset + i];
  return v;
}

}  // namespace

// Miner and seq stay 0: ParseForwardRow fills them from the key, sampleActiveReceipts from the
// number it looked up.
std::optional<ActiveRow> ParseForwardValue(core::ByteView value) {
  if (value.size() != kForwardRowValueBytes) return std::nullopt;
  ActiveRow row;
  std::copy(value.begin(), value.begin() + 32, row.intent_id.begin());
  // Bytes 0x03 0x83 give slot 3 * 256 + 131 = 899.
  row.slot = static_cast<uint16_t>(BigEndianAt(value, 32, 2));
  return row;
}

std::optional<ActiveRow> ParseForwardRow(core::ByteView key, core::ByteView value) {
  if (key.size() != kForwardActiveKeyLen || key[0] != prefix::kForwardActive) return std::nullopt;
  std::optional<ActiveRow> row = ParseForwardValue(value);
  if (!row) return std::nullopt;
  row->miner = static_cast<uint32_t>(BigEndianAt(key, 1, 4));
  row->seq = BigEndianAt(key, 5, 8);
  return row;
}

core::Bytes ForwardActiveValue(const Hash& intent_id, uint16_t slot) {
  core::Bytes v(intent_id.begin(), intent_id.end());
  v.push_back(static_cast<uint8_t>(slot >> 8));
  v.push_back(static_cast<uint8_t>(slot));
  return v;
}

core::Bytes ReverseActiveValue(uint32_t miner_id, uint64_t seq) {
  core::Bytes v(12);
  // The top byte goes first, so miner 1 with sequence 2 becomes 00 00 00 01, then seven zero bytes
  // and 02.
  for (size_t i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(miner_id >> (24 - 8 * i));
  for (size_t i = 0; i < 8; ++i) v[4 + i] = static_cast<uint8_t>(seq >> (56 - 8 * i));
  return v;
}

ActiveReceipt ActiveReceiptOf(const ActiveRow& row, const Receipt& receipt) {
  ActiveReceipt r;
  r.IntentId = row.intent_id;
  r.MinerID = row.miner;
  // Slot 899 is segment 149, shard 5, as 149 * 6 + 5 = 899.
  r.SegmentIndex = static_cast<uint16_t>(row.slot / core::kShardsPerSegment);
  r.ShardIndex = static_cast<uint8_t>(row.slot % core::kShardsPerSegment);
  r.ShardHash = receipt.ShardHash;
  r.CommittedHeight = receipt.CommittedHeight;
  r.ActiveSeq = row.seq;
  return r;
}

core::Status PutActiveRows(chain::KVStore& st, uint32_t miner_id, uint64_t seq,
                           const Hash& intent_id, uint16_t slot) {
  // A failed write returns at once and nothing here undoes the rows before it, so the caller has
  // to discard them.
  RETURN_IF_ERROR(st.Set(ForwardActiveKey(miner_id, seq), ForwardActiveValue(intent_id, slot)));
  RETURN_IF_ERROR(st.Set(ForwardByIntentKey(miner_id, intent_id, seq), core::Bytes{prefix::kMarker}));
  return st.Set(ReverseActiveKey(intent_id, slot), ReverseActiveValue(miner_id, seq));
}

core::Status DeleteActiveRows(chain::KVStore& st, uint32_t miner_id, uint64_t seq,
                              const Hash& intent_id, uint16_t slot) {
  RETURN_IF_ERROR(st.Delete(ForwardActiveKey(miner_id, seq)));
  RETURN_IF_ERROR(st.Delete(ForwardByIntentKey(miner_id, intent_id, seq)));
  return st.Delete(ReverseActiveKey(intent_id, slot));
}

}  // namespace zelk::storage::keeper
