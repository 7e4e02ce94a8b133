// The erasure decoder over shards as peers deliver them: any set of 4 + 2 shards, some missing,
// of any lengths, is rebuilt or refused without reading or writing outside them. Where exactly
// four shards are present and the rebuild succeeds, the rebuilt shards form a codeword (the
// parity agrees with the data), and the segment read back from them has the length asked for.
//
// Input: byte 0 bits 0-5 mark missing shards, bit 6 stretches every shard 1024 times (each byte
// repeated), so long shards take the rebuild's long-shard pieces; byte 1 and 2 give the segment
// length asked of DecodeSegment (in units of 257 bytes, plus byte 2); the rest is cut into six
// shards, shard i taking `size * (i + 1) / 6 - size * i / 6` bytes, so lengths differ by at most
// one byte (or are equal when the rest divides by six).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/shard_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const zelk::erasure::Code code =
      *zelk::erasure::Code::New(zelk::core::kDataShards, zelk::core::kParityShards);
  const uint8_t flags = data[0];
  const size_t stretch = (flags & 0x40) != 0 ? 1024 : 1;
  const size_t asked = (static_cast<size_t>(data[1]) * 257 + data[2]) * stretch;
  data += 3;
  size -= 3;
  std::vector<zelk::core::Bytes> shards(6);
  int present = 0;
  for (size_t i = 0; i < 6; ++i) {
    const size_t begin = size * i / 6, end = size * (i + 1) / 6;
    if ((flags >> i) & 1) continue;
    for (size_t b = begin; b < end; ++b) shards[i].insert(shards[i].end(), stretch, data[b]);
    if (!shards[i].empty()) ++present;
  }
  std::vector<zelk::core::Bytes> rebuilt = shards;
  if (code.Reconstruct(rebuilt) && present == 4) {
    auto agree = code.Verify(rebuilt);
    if (!agree || !*agree) std::abort();
  }
  auto segment = zelk::erasure::DecodeSegment(code, shards, asked);
  if (segment && segment->size() != asked) std::abort();
  return 0;
}
