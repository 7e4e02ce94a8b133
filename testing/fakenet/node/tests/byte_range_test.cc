// The reading of a download's Range header: what is served whole, in part, or refused.
#include <gtest/gtest.h>

#include <string>

#include "testing/fakenet/node/byte_range.h"

namespace zelk::fakenet {
namespace {

// Positions are inclusive and counted from zero, so an open range from 90 in a file of 100 bytes
// ends at 99, and a suffix of 10 starts at 100 - 10 = 90.
TEST(ByteRangeTest, EachHeaderIsServedWholeInPartOrRefused) {
  using K = ByteRange::Kind;
  struct Case {
    const char* name;
    std::string value;
    uint64_t size;
    K kind;
    uint64_t first = 0, last = 0;
  };
  // Forty nines do not fit in 64 bits. As a first byte such a number lies past any end and is
  // refused, while as a last byte it is merely cut to the end of the file.
  const std::string huge = "bytes=" + std::string(40, '9') + "-";
  // Several good ranges are served whole, but one malformed element spoils the list: "bytes=0-1,
  // 5-6" is whole and "bytes=0-1,x" is refused.
  const Case cases[] = {
      {"a closed range", "bytes=0-1048575", 5'000'000, K::kPart, 0, 1'048'575},
      {"the unit in capitals, spaces around", "  BYTES=10-19 ", 100, K::kPart, 10, 19},
      {"one byte", "bytes=99-99", 100, K::kPart, 99, 99},
      {"an open end", "bytes=90-", 100, K::kPart, 90, 99},
      {"a last byte past the end is cut", "bytes=90-1000", 100, K::kPart, 90, 99},
      {"a last byte past 64 bits is cut", "bytes=1-" + std::string(30, '9'), 100, K::kPart, 1, 99},
      {"a suffix", "bytes=-10", 100, K::kPart, 90, 99},
      {"a suffix longer than the file", "bytes=-1000", 100, K::kPart, 0, 99},
      {"empty list elements", "bytes=, 5-6 ,", 100, K::kPart, 5, 6},
      {"an empty header", "", 100, K::kWhole},
      {"another unit", "items=0-5", 100, K::kWhole},
      {"two ranges", "bytes=0-1, 5-6", 100, K::kWhole},
      {"first after last", "bytes=5-1", 100, K::kUnsatisfiable},
      {"first at the size", "bytes=100-", 100, K::kUnsatisfiable},
      {"first past 64 bits", huge, 100, K::kUnsatisfiable},
      {"a zero suffix", "bytes=-0", 100, K::kUnsatisfiable},
      {"no digits", "bytes=-", 100, K::kUnsatisfiable},
      {"letters", "bytes=a-b", 100, K::kUnsatisfiable},
      {"a sign", "bytes=+1-2", 100, K::kUnsatisfiable},
      {"no dash", "bytes=12", 100, K::kUnsatisfiable},
      {"no equals sign", "bytes 0-1", 100, K::kUnsatisfiable},
      {"nothing after the unit", "bytes=", 100, K::kUnsatisfiable},
      {"only commas", "bytes=,,,", 100, K::kUnsatisfiable},
      {"a bad second range", "bytes=0-1,x", 100, K::kUnsatisfiable},
      {"an empty file", "bytes=0-", 0, K::kUnsatisfiable},
      {"an empty file, a suffix", "bytes=-5", 0, K::kUnsatisfiable},
      {"a control byte", std::string("bytes=0-\x01", 9), 100, K::kUnsatisfiable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteRange r = ParseRangeHeader(c.value, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // The bounds are compared for a part alone; the other kinds promise nothing about them here.
    if (c.kind == K::kPart) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

TEST(ByteRangeTest, AHeaderOfManyRangesIsReadInOnePass) {
  std::string value = "bytes=0-0";
  for (int i = 0; i < 100'000; ++i) value += ",1-1";
  EXPECT_EQ(ParseRangeHeader(value, 10).kind, ByteRange::kWhole);
  // The bad element comes last, after about 400,000 characters, so the parser may not settle on
  // whole at the second range but has to read to the end.
  value += ",z";
  EXPECT_EQ(ParseRangeHeader(value, 10).kind, ByteRange::kUnsatisfiable);
}

}  // namespace
}  // namespace zelk::fakenet
