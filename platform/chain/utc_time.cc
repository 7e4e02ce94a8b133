#include "platform/chain/utc_time.h"

namespace zelk::chain {

UtcTime UtcFromUnix(int64_t unix_seconds) {
  // Floor division, so times before 1970 fall on the day before.
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to civil date over 400-year eras of 146097 days, counted from 0000-03-01, so the
  // leap day ends each era year (H. Hinnant's days_from_civil inverse).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return UtcTime{year,
                 month,
                 day,
                 static_cast<unsigned>(rest / 3600),
                 static_cast<unsigned>(rest / 60 % 60),
                 static_cast<unsigned>(rest % 60)};
}

}  // namespace zelk::chain
