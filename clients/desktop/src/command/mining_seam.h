// What the window, tray and exit handling need of the mining control.
#pragma once

#include <sys/types.h>

#include <vector>

namespace zelk::desktop {

// Implemented by the mining control; the shell holds it by reference for the life of the
// application. Every method is callable from the GTK main thread and takes the mining state's
// lock only for the moment of reading.
class MiningSeam {
 public:
  virtual ~MiningSeam() = default;
  // True while a miner child or an adopted miner is recorded, or an automatic restart is
  // pending (what makes an exit ask for confirmation). The clean-up child does not count.
  virtual bool MiningActive() = 0;
  // The mining status's `running` value (what the tray menu shows).
  virtual bool MiningRunning() = 0;
  // `stop_mining`: asks the miner to end and returns at once.
  virtual void StopMining() = 0;
  // `stop_mining` and `stop_mining_cleanup` together, for the exit: returns at once after
  // asking every process to end.
  virtual void StopAllForExit() = 0;
  // The process ids of the miner child, the clean-up child and the adopted miner that are
  // still recorded (empty once all have ended and been cleared).
  virtual std::vector<pid_t> RecordedPids() = 0;
  // Ends `pid` and its child processes by force (only a process the mining control may end:
  // its own child, or an adopted miner of this user whose executable is the miner).
  virtual void KillProcessTree(pid_t pid) = 0;
};

}  // namespace zelk::desktop
