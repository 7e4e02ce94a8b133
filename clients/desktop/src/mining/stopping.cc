// Stopping the miner and the clean-up child: SIGTERM to the tree now, SIGKILL 5 s later when
// the same child is still recorded and its stop still pending. The signals to a child of ours
// are sent while the state lock is held and before the restart loop has reaped it, so its pid
// can be no other process's; an adopted miner is signalled only through the process layer's
// checks of who it still is.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "clients/desktop/src/mining/mining_shared.h"
#include "clients/desktop/src/process/process_stop.h"

namespace zelk::desktop::mining {
namespace {

struct Target {
  uint64_t serial = 0;                             // the child's, when it is one
  std::optional<process::ProcessIdentity> adopted;  // else the adopted miner's
};

bool StillTarget(const MiningState& st, const Target& t) {
  if (!st.stopping) return false;
  if (t.adopted) return !st.child && st.adopted && st.adopted->process == *t.adopted;
  return st.child && st.child_serial == t.serial;
}

void KillMinerAfterGrace(SharedPtr s, Target target) {
  if (!s->Sleep(kStopGrace)) return;
  {
    core::MutexLock lock(s->mu);
    if (!StillTarget(s->state, target)) return;
  }
  PushLog(*s, "mining node ignored SIGTERM for " + std::to_string(kStopGrace.count()) +
                  "s; killing it");
  // A manager that has gone leaves its children running: no kill after that.
  s->CallOut([&] {
    if (target.adopted) {
      (void)process::KillTree(*target.adopted, *s->options.matcher);
      return;
    }
    core::MutexLock lock(s->mu);
    if (StillTarget(s->state, target)) s->state.child->SignalTree(SIGKILL);
  });
}

void KillCleanupUnlessExited(SharedPtr s, uint64_t serial) {
  if (!s->Sleep(kStopGrace)) return;
  s->CallOut([&] {
    core::MutexLock lock(s->mu);
    MiningState& st = s->state;
    if (st.cleanup_child && st.cleanup_serial == serial && st.cleanup_stopping) {
      st.cleanup_child->SignalTree(SIGKILL);
    }
  });
}

}  // namespace

void StopMining(const SharedPtr& s) {
  core::MutexLock op(s->operation);
  Target target;
  bool running = false;
  {
    core::MutexLock lock(s->mu);
    MiningState& st = s->state;
    running = st.Running();
    if (!running) {
      st.launch.reset();
      st.restart_attempts = 0;
      st.restart_pending = false;
    } else {
      st.stopping = true;
      st.launch.reset();
      st.restart_attempts = 0;
      if (st.child) {
        target.serial = st.child_serial;
        st.child->SignalTree(SIGTERM);
      } else {
        target.adopted = st.adopted->process;
      }
    }
  }
  if (!running) {
    (void)std::remove(s->PidPath().c_str());
    EmitMiningStatus(*s);
    return;
  }
  if (target.adopted) (void)process::TerminateTree(*target.adopted, *s->options.matcher);
  std::thread(KillMinerAfterGrace, s, target).detach();
  EmitMiningStatus(*s);
}

void StopMiningCleanup(const SharedPtr& s) {
  core::MutexLock op(s->operation);
  std::optional<uint64_t> serial;
  {
    core::MutexLock lock(s->mu);
    MiningState& st = s->state;
    if (st.cleanup_child) {
      st.cleanup_stopping = true;
      serial = st.cleanup_serial;
      st.cleanup_child->SignalTree(SIGTERM);
    }
  }
  if (serial) std::thread(KillCleanupUnlessExited, s, *serial).detach();
  EmitCleanupStatus(*s);
}

}  // namespace zelk::desktop::mining
