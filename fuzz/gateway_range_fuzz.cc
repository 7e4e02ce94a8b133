// Feeds outside Range headers to the node gateway's download route reader: the first eight
// input bytes are the stored file's size (little-endian, kept small so ranges fall inside it),
// the rest the header's value. Nothing may crash, and a range served in part always lies inside
// the file, first byte before or at the last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testing/fakenet/node/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t file_size = 0;
  const size_t head = size < 8 ? size : 8;
  for (size_t i = 0; i < head; ++i) file_size |= uint64_t{data[i]} << (8 * i);
  if (data != nullptr && size > 0 && (data[0] & 1) != 0) file_size %= 1'000'000;
  const std::string_view value(reinterpret_cast<const char*>(data) + head, size - head);
  const zelk::fakenet::ByteRange r = zelk::fakenet::ParseRangeHeader(value, file_size);
  if (r.kind == zelk::fakenet::ByteRange::kPart &&
      !(r.first <= r.last && r.last < file_size)) {
    std::abort();
  }
  return 0;
}
