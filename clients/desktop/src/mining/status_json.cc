/*
 * Builds the JSON snapshots of the miner and the clean-up child from the state. Both functions
 * read it without locking, so the caller must hold the state lock throughout.
 */
#include "clients/desktop/src/mining/status_json.h"

namespace zelk::desktop::mining {
namespace {

// Null keeps "no exit code known" apart from an exit with code 0.
nlohmann::json CodeOrNull(const std::optional<int32_t>& code) {
  return code ? nlohmann::json(*code) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json MiningStatusJson(const MiningState& s) {
  nlohmann::json pid = nullptr;
  // A child of our own wins over an adopted miner; with neither, the pid stays null.
  if (s.child) {
    pid = s.child->Pid();
  } else if (s.adopted) {
    pid = s.adopted->pid;
  }
  nlohmann::json logs = nlohmann::json::array();
  for (const std::string& line : s.logs) logs.push_back(line);
  // While a restart is pending and no miner runs, "running" is false but "canStop" is true, so the
  // waiting restart can still be called off.
  return {{"addr", s.addr},
          {"adopted", s.adopted.has_value()},
          {"canStop", s.Running() || s.restart_pending},
          {"endpoint", s.endpoint},
          {"lastExitCode", CodeOrNull(s.last_exit_code)},
          {"lastStopByUser", s.last_stop_by_user},
          {"logs", std::move(logs)},
          {"minerAddress", s.miner_address},
          {"peerId", s.peer_id},
          {"pid", pid},
          {"reachability", s.reachability},
          {"restartPending", s.restart_pending},
          {"running", s.Running()},
          {"startedAt", s.started_at},
          {"stopping", s.stopping}};
}

nlohmann::json CleanupStatusJson(const MiningState& s) {
  return {{"lastExitCode", CodeOrNull(s.cleanup_last_exit_code)},
          {"lastStopByUser", s.cleanup_last_stop_by_user},
          {"pid", s.cleanup_child ? nlohmann::json(s.cleanup_child->Pid()) : nlohmann::json(nullptr)},
          {"running", s.cleanup_child.has_value()},
          {"startedAt", s.cleanup_started_at},
          {"stopping", s.cleanup_stopping}};
}

}  // namespace zelk::desktop::mining
