// The gateway's reading of a download's Range header over a stored file of `size` bytes:
//
//   Range        = range-unit "=" range-set            (unit compared without letter case)
//   range-set    = range-spec *( OWS "," OWS range-spec )   empty list elements are skipped
//   range-spec   = first "-" [ last ]  |  "-" suffix-length     (decimal digits only)
//
// What the route answers:
//   no header, a unit other than "bytes", or more than one range      the whole file (200);
//                                                                     a gateway may ignore a
//                                                                     Range it does not serve
//   one satisfiable range                                             206 with its bytes: last
//                                                                     is cut to size - 1, a
//                                                                     suffix longer than the file
//                                                                     is the whole file
//   a range-set that does not parse, first > last, first >= size,     416
//   a zero suffix, or any range of an empty file
// Digits that overflow 64 bits count as the largest value. Nothing here allocates.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::fakenet {

struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0;  // with kPart: the first and the last byte, inclusive
  uint64_t last = 0;
};

ByteRange ParseRangeHeader(std::string_view value, uint64_t size);

}  // namespace zelk::fakenet
