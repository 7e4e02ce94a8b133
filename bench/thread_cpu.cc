#include "bench/thread_cpu.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelk::bench {

std::map<long, double> PerThread(const char* name,
                                 const std::function<std::optional<double>(std::ifstream&)>& read) {
  std::map<long, double> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/" + name);
    if (auto figure = read(f)) out[std::atol(e->d_name)] = *figure;
  }
  closedir(dir);
  return out;
}

std::map<long, double> ThreadCpuNs() {
  return PerThread("schedstat", [](std::ifstream& f) -> std::optional<double> {
    double ns = 0;
    if (f >> ns) return ns;
    return std::nullopt;
  });
}

std::map<long, double> ThreadWaits() {
  return PerThread("status", [](std::ifstream& f) -> std::optional<double> {
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(f, line);) {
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
    sum += n - (it != before.end() ? it->second : 0);
  }
  return sum;
}

double BusiestThreadNs(const std::map<long, double>& before, const std::map<long, double>& after) {
  double most = 0;
  for (const auto& [id, ns] : after) {
    auto it = before.find(id);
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
