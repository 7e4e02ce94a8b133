/*
 * Takes per-thread figures out of /proc and works out what they grew by between two readings. The
 * figures are running totals, so a caller takes one map before the work and one after, then hands
 * both to the functions that subtract. Both readings must come from the same function, since the
 * maps carry no unit.
 */
#include "bench/thread_cpu.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelk::bench {

std::map<long, double> PerThread(const char* name,
                                 const std::function<std::optional<double>(std::ifstream&)>& read,
                                 long pid) {
  std::map<long, double> out;
  const std::string tasks =
      std::string("/proc/") + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(tasks + e->d_name + "/" + name);
    // A thread that ends after it was listed leaves a file that cannot be read; it gets no entry
    // rather than a zero.
    if (auto figure = read(f)) out[std::atol(e->d_name)] = *figure;
  }
  closedir(dir);
  return out;
}

namespace {

// The `index`th figure (from 0) of each thread's schedstat: its time on a processor, its time
// waiting for one, its turns.
std::map<long, double> SchedstatFigure(size_t index, long pid) {
  return PerThread(
      "schedstat",
      [index](std::ifstream& f) -> std::optional<double> {
        double figure = 0;
        for (size_t i = 0; i <= index; ++i) {
          if (!(f >> figure)) return std::nullopt;
        }
        return figure;
      },
      pid);
}

}  // namespace

std::map<long, double> ThreadCpuNs(long pid) { return SchedstatFigure(0, pid); }

std::map<long, double> ThreadRunDelayNs(long pid) { return SchedstatFigure(1, pid); }

std::map<long, double> ThreadWaits() {
  return PerThread("status", [](std::ifstream& f) -> std::optional<double> {
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(f, line);) {
      // Matching from the line's start keeps out "nonvoluntary_ctxt_switches:", which contains the
      // same words.
      if (line.starts_with(kKey)) return std::atof(line.c_str() + kKey.size());
    }
    return std::nullopt;
  });
}

double Added(const std::map<long, double>& before, const std::map<long, double>& after,
             long skip) {
  double sum = 0;
  for (const auto& [id, n] : after) {
    if (id == skip) continue;
    auto it = before.find(id);
    // A thread that began in between counts from 0: {1: 5} then {1: 8, 2: 4} adds 3 + 4 = 7.
    sum += n - (it != before.end() ? it->second : 0);
  }
  return sum;
}

double BusiestThreadNs(const std::map<long, double>& before, const std::map<long, double>& after) {
  double most = 0;
  for (const auto& [id, ns] : after) {
    auto it = before.find(id);
    // Starting from 0 makes the result 0 when there are no threads.
    most = std::max(most, ns - (it != before.end() ? it->second : 0));
  }
  return most;
}

double CpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace zelk::bench
