/*
 * Picks the largest binary unit the count reaches and prints the quotient with that unit's number
 * of decimals.
 */
#include "clients/desktop/src/command/size_text.h"

#include <cstdio>

namespace zelk::desktop {
namespace {

std::string Fixed(double value, int decimals, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024,
                   kPiB = kTiB * 1024;
  const double b = static_cast<double>(bytes);
  // The tests must run from the largest unit down, since a count of 1 PiB passes every one of
  // them.
  if (b >= kPiB) return Fixed(b / kPiB, 2, "PiB");
  if (b >= kTiB) return Fixed(b / kTiB, 2, "TiB");
  if (b >= kGiB) return Fixed(b / kGiB, 1, "GiB");
  if (b >= kMiB) return Fixed(b / kMiB, 1, "MiB");
  // 102,400 bytes stop here and give "100 KiB"; 1,536 fall to the next test and give "1.5 KiB".
  if (b >= 100 * kKiB) return Fixed(b / kKiB, 0, "KiB");
  if (b >= kKiB) return Fixed(b / kKiB, 1, "KiB");
  return std::to_string(bytes) + " B";
}

}  // namespace zelk::desktop
