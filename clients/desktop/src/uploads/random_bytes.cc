/*
 * Fills a caller's buffer from getrandom, continuing after short reads and interrupted calls; an
 * empty buffer succeeds without a call.
 */
#include "clients/desktop/src/uploads/random_bytes.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace zelk::desktop::uploads {

bool FillRandom(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Bytes already obtained are wiped as well.
      std::fill(out.begin(), out.end(), uint8_t{0});
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zelk::desktop::uploads
