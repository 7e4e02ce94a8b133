/*
 * Turns each mapping line the caller keeps into a range of page numbers and reads that range of
 * pagemap, which has one 64-bit entry per virtual page, in chunks, passing on the pages that are
 * in memory.
 */
#include "bench/resident_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace zelk::bench {

bool ForEachResidentPage(pid_t pid, const std::function<bool(std::string_view)>& want,
                         const std::function<bool(uint64_t, uint64_t)>& page) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream maps(dir + "/maps");
  const int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || pagemap < 0) {
    if (pagemap >= 0) close(pagemap);
    return false;
  }
  // 131072 entries of 8 bytes make a 1 MiB buffer, so one read covers up to 512 MiB of address
  // space.
  std::vector<uint64_t> entries(size_t{1} << 17);
  std::string line;
  while (std::getline(maps, line)) {
    const size_t dash = line.find('-'), space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || !want(line)) continue;
    // The addresses are hexadecimal: 400000-452000 gives pages 0x400 up to but not including
    // 0x452, 82 in all.
    const uint64_t from = std::stoull(line.substr(0, dash), nullptr, 16) / kProcessPage;
    const uint64_t to =
        std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) / kProcessPage;
    for (uint64_t at = from; at < to;) {
      const size_t n = std::min<uint64_t>(entries.size(), to - at);
      const ssize_t got = pread(pagemap, entries.data(), n * sizeof(uint64_t),
                                static_cast<off_t>(at * sizeof(uint64_t)));
      // A failed or empty read gives up the rest of this mapping only; the walk goes on with the
      // next line.
      if (got <= 0) break;
      const size_t read = static_cast<size_t>(got) / sizeof(uint64_t);
      for (size_t i = 0; i < read; ++i) {
        if ((entries[i] >> 63) == 0) continue;  // not in memory
        if (!page((at + i) * kProcessPage, entries[i])) {
          close(pagemap);
          return false;
        }
      }
      at += read;
    }
  }
  close(pagemap);
  return true;
}

}  // namespace zelk::bench
