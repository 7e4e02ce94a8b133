/*
 * Presents one process as the mining control: questions are answered afresh from its /proc entry,
 * and stops become signals sent without waiting for its end.
 */
#include "clients/desktop/src/shell/test_mining.h"

#include <signal.h>

#include <fstream>
#include <string>

namespace zelk::desktop {
namespace {

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold a ')', as in "7 (a) b) S 1", so the last one ends it
  // and the state letter stands two bytes on.
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

class PidMining : public MiningSeam {
 public:
  explicit PidMining(pid_t pid) : pid_(pid) {}
  bool MiningActive() override { return Alive(pid_); }
  bool MiningRunning() override { return Alive(pid_); }
  void StopMining() override { ::kill(pid_, SIGTERM); }
  void StopAllForExit() override { ::kill(pid_, SIGTERM); }
  std::vector<pid_t> RecordedPids() override {
    if (!Alive(pid_)) return {};
    return {pid_};
  }
  void KillProcessTree(pid_t pid) override { ::kill(pid, SIGKILL); }

 private:
  pid_t pid_;
};

}  // namespace

std::unique_ptr<MiningSeam> TestMining(pid_t pid) { return std::make_unique<PidMining>(pid); }

}  // namespace zelk::desktop
