#include "clients/desktop/src/process/process_tree.h"

#include <map>
#include <set>

#include "clients/desktop/src/process/miner_matcher.h"
#include "clients/desktop/src/process/proc_list.h"
#include "clients/desktop/src/process/proc_stat.h"

namespace zelk::desktop::process {

std::vector<ProcessIdentity> CollectDescendants(const ProcessIdentity& root, uid_t uid) {
  std::map<int, ProcStat> stats;
  std::multimap<int, int> children;  // parent pid -> child pid
  for (const int pid : ListPids()) {
    if (pid == root.pid) continue;
    auto st = ReadProcStat(pid);
    if (!st || st->state == 'Z' || st->state == 'X') continue;
    children.emplace(st->ppid, pid);
    stats.emplace(pid, *st);
  }
  std::vector<ProcessIdentity> out;
  std::set<int> taken;
  auto take = [&](int pid) {
    const ProcStat& st = stats.at(pid);
    // A descendant starts after its parent; anything earlier holds a reused pid.
    if (st.start_time < root.start_time || !taken.insert(pid).second) return false;
    if (!RunsAsUser(pid, uid)) return false;
    out.push_back({pid, st.start_time});
    return true;
  };
  // Breadth first from the root, by parent pid.
  std::vector<int> todo{root.pid};
  for (size_t i = 0; i < todo.size(); ++i) {
    auto [first, last] = children.equal_range(todo[i]);
    for (auto it = first; it != last; ++it) {
      if (take(it->second)) todo.push_back(it->second);
    }
  }
  // The rest of the group the root leads: children whose parent has gone.
  for (const auto& [pid, st] : stats) {
    if (st.pgrp == root.pid) take(pid);
  }
  return out;
}

}  // namespace zelk::desktop::process
