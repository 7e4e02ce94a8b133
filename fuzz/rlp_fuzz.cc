// RLP decoding: any bytes give an item or an error, and an accepted input is canonical, so
// encoding the item again gives the input back.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "platform/eth/rlp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelk::core::ByteView input(data, size);
  auto item = zelk::eth::RlpDecode(input);
  if (!item) return 0;
  const zelk::core::Bytes again = zelk::eth::RlpEncode(*item);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
