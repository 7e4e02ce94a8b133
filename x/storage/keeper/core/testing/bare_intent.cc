/*
 * Fills an intent record in memory without touching a store, leaving every field not set here at
 * its default.
 */
#include "x/storage/keeper/core/testing/bare_intent.h"

#include "platform/core/shard_geometry.h"

namespace zelk::storage::keeper::testing {

Intent BareIntent(uint8_t status, uint8_t storage_status) {
  Intent in;
  in.SchemaVersion = 2;
  in.Owner.fill(0x0C);
  // The file size equals the segment size, which is what makes a segment count of 1 right; change
  // the three together.
  in.FileSize = 1000;
  in.SegmentSize = 1000;
  in.SegmentCount = 1;
  in.DataShards = core::kDataShards;
  in.ParityShards = core::kParityShards;
  in.LeafSize = 4096;
  in.CommitMode = 1;
  in.Status = status;
  in.StorageStatus = storage_status;
  in.Policy.DurationSeconds = 1000;
  in.LockedFee = core::BigInt(100);
  return in;
}

}  // namespace zelk::storage::keeper::testing
