#include "clients/desktop/src/process/process_stop.h"

#include <csignal>
#include <thread>
#include <utility>

#include "clients/desktop/src/process/process_handle.h"
#include "clients/desktop/src/process/process_tree.h"

namespace zelk::desktop::process {
namespace {

using Clock = std::chrono::steady_clock;

// Handles to `root` (when it is still the miner) and to what it started; empty otherwise.
std::vector<ProcessHandle> OpenTree(const ProcessIdentity& root, const MinerMatcher& matcher) {
  std::vector<ProcessHandle> handles;
  if (!matcher.StillMatches(root)) return handles;
  auto top = ProcessHandle::Open(root);
  if (!top) return handles;
  handles.push_back(std::move(*top));
  for (const ProcessIdentity& id : CollectDescendants(root, matcher.Uid())) {
    if (auto h = ProcessHandle::Open(id)) handles.push_back(std::move(*h));
  }
  return handles;
}

void SignalAll(const std::vector<ProcessHandle>& handles, int signal) {
  for (const ProcessHandle& h : handles) {
    (void)h.Signal(signal);  // ESRCH: it ended meanwhile, which is what is wanted
  }
}

// Waits until every handle's process has ended, or `deadline`; true when all have.
bool WaitEnded(const std::vector<ProcessHandle>& handles, Clock::time_point deadline,
               std::chrono::milliseconds poll) {
  for (;;) {
    bool all = true;
    for (const ProcessHandle& h : handles) all = h.Ended() && all;
    if (all) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(poll, deadline - now));
  }
}

}  // namespace

bool TerminateTree(const ProcessIdentity& root, const MinerMatcher& matcher) {
  std::vector<ProcessHandle> handles = OpenTree(root, matcher);
  if (handles.empty()) return false;
  SignalAll(handles, SIGTERM);
  return true;
}

bool KillTree(const ProcessIdentity& root, const MinerMatcher& matcher,
              std::chrono::milliseconds wait) {
  std::vector<ProcessHandle> handles = OpenTree(root, matcher);
  if (handles.empty()) return false;
  SignalAll(handles, SIGKILL);
  (void)WaitEnded(handles, Clock::now() + wait, std::chrono::milliseconds(10));
  return true;
}

}  // namespace zelk::desktop::process
