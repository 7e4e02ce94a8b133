/*
 * Converts a segment's state to and from bytes, where the caller's pinned flag decides whether the
 * six shard hashes are present. Both sides must be given the same flag.
 */
#include "x/storage/types/records/state_segment.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

core::Bytes EncodeSegmentState(bool pinned, const SegmentState& s) {
  Encoder e(pinned ? kSegmentStatePinnedBytes : kSegmentStateShortBytes);
  e.U32(s.Size);
  e.Bytes(s.Root);
  if (pinned) {
    for (const Hash& h : s.ShardHashes) e.Bytes(h);
  }
  for (uint32_t id : s.MinerIDs) e.U32(id);
  e.U8(s.RequiredDistinct);
  e.U8(s.MaxShardsPerMiner);
  e.Bool(s.DiversitySatisfied);
  return std::move(e).Take();
}

core::Result<SegmentState> DecodeSegmentState(core::ByteView value, bool pinned) {
  Decoder d(value);
  SegmentState s;
  s.Size = d.U32();
  d.Fill(s.Root);
  if (pinned) {
    for (Hash& h : s.ShardHashes) d.Fill(h);
  }
  for (uint32_t& id : s.MinerIDs) id = d.U32();
  s.RequiredDistinct = d.U8();
  s.MaxShardsPerMiner = d.U8();
  // A pinned value read as short takes its 63rd byte, inside the first shard hash, for the
  // boolean, so it may fail here instead of in Finish.
  ASSIGN_OR_RETURN(s.DiversitySatisfied, d.ReadBool());
  RETURN_IF_ERROR(d.Finish([](size_t) { return ErrTruncatedCanonicalValue(); }));
  return s;
}

}  // namespace zelk::storage
