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

ExitStopReport StopForExit(const std::vector<ProcessIdentity>& roots, const MinerMatcher& matcher,
                           const ExitStopOptions& options) {
  const auto start = Clock::now();
  const auto deadline = start + options.budget - options.kill_reserve;
  struct Tracked {
    ProcessIdentity root;
    std::vector<ProcessHandle> handles;  // the root first
  };
  std::vector<Tracked> tracked;
  for (const ProcessIdentity& root : roots) {
    std::vector<ProcessHandle> handles = OpenTree(root, matcher);
    if (handles.empty()) continue;
    SignalAll(handles, SIGTERM);
    tracked.push_back({root, std::move(handles)});
  }

  ExitStopReport report;
  std::vector<const ProcessHandle*> all;
  for (const Tracked& t : tracked) {
    for (const ProcessHandle& h : t.handles) all.push_back(&h);
  }
  for (;;) {
    bool done = true;
    for (const ProcessHandle* h : all) done = h->Ended() && done;
    if (done || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(options.poll, deadline - Clock::now()));
  }

  std::vector<ProcessHandle> to_kill;
  for (Tracked& t : tracked) {
    const bool root_ended = t.handles.front().Ended();
    bool any_left = !root_ended;
    for (ProcessHandle& h : t.handles) {
      if (!h.Ended()) {
        any_left = true;
        to_kill.push_back(std::move(h));
      }
    }
    // What a root still running started during the grace period is ended with it.
    if (!root_ended) {
      for (const ProcessIdentity& id : CollectDescendants(t.root, matcher.Uid())) {
        if (auto h = ProcessHandle::Open(id)) to_kill.push_back(std::move(*h));
      }
    }
    (any_left ? report.killed : report.ended).push_back(t.root);
  }
  if (!to_kill.empty()) {
    SignalAll(to_kill, SIGKILL);
    (void)WaitEnded(to_kill, start + options.budget, std::chrono::milliseconds(5));
  }
  return report;
}

}  // namespace zelk::desktop::process
