/*
 * Converts between epoch numbers and their text, and steps from one id to the next by parsing,
 * adding one and formatting again. Refusals wrap one shared base error.
 */
#include "x/storage/types/records/epoch_id.h"

#include <limits>

#include "platform/core/strconv.h"
#include "x/storage/types/records/double_wrap.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

core::Error IDError(std::string_view id, std::string_view what) {
  return Wrapf(ErrInvalidEpochDistribution(), "epoch ID %q %s", {id, what});
}

}  // namespace

const core::Error& ErrInvalidEpochDistribution() {
  static const core::Error kErr =
      core::Error::OfKind(kEpochDistributionBaseKind, "invalid epoch distribution");
  return kErr;
}

core::Result<uint64_t> ParseEpochID(std::string_view id) {
  if (!id.starts_with(kEpochIDPrefix)) {
    return core::Fail(IDError(id, "must start with \"epoch_\""));
  }
  std::string_view digits = id.substr(kEpochIDPrefix.size());
  // Gives each number a single text: "epoch_07" is refused, and so is "epoch_0", which makes 1 the
  // smallest number.
  if (digits.empty() || digits.front() == '0') {
    return core::Fail(IDError(id, "is not canonical"));
  }
  for (char c : digits) {
    if (c < '0' || c > '9') return core::Fail(IDError(id, "contains a non-decimal digit"));
  }
  uint64_t n = 0;
  for (char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps. With n at 1844674407370955161, a final digit 5
    // gives the uint64 maximum and passes, while 6 is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return core::Fail(IDError(id, "is out of range"));
    }
    n = n * 10 + d;
  }
  return n;
}

core::Result<std::string> NextEpochID(std::string_view id) {
  auto n = ParseEpochID(id);
  if (!n) return core::Fail(n.error());
  // Adding one to the maximum would wrap to 0.
  if (*n == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(Wrapf(ErrInvalidEpochDistribution(), "next epoch overflows uint64"));
  }
  return EpochIDText(*n + 1);
}

// Does no check of its own: 0 gives a text that ParseEpochID refuses.
std::string EpochIDText(uint64_t number) {
  return std::string(kEpochIDPrefix) + std::to_string(number);
}

}  // namespace zelk::storage
