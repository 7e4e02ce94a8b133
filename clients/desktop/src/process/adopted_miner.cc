#include "clients/desktop/src/process/adopted_miner.h"

#include "clients/desktop/src/process/process_cmdline.h"

namespace zelk::desktop::process {

AdoptedMiner BuildAdoptedMiner(const MinerCandidate& candidate,
                               const std::optional<MinerPidRecord>& record,
                               const std::vector<std::string>& args, OwnerReader read_owner) {
  AdoptedMiner m;
  std::optional<std::string> data_dir = MinerArgValue(args, "-data");
  if (!data_dir && record) data_dir = record->data_dir;
  std::optional<std::string> owner;
  if (data_dir && read_owner != nullptr) owner = read_owner(*data_dir);
  if (owner && !owner->empty()) {
    m.miner_address = *owner;
  } else if (record) {
    m.miner_address = record->miner_address;
  }
  auto flag_or = [&](const char* flag, const std::string MinerPidRecord::*field) {
    if (auto v = MinerArgValue(args, flag)) return *v;
    return record ? (*record).*field : std::string();
  };
  m.addr = flag_or("-addr", &MinerPidRecord::addr);
  m.endpoint = flag_or("-endpoint", &MinerPidRecord::endpoint);
  m.started_at = candidate.started_at_ms / 1000;
  m.pid = static_cast<uint32_t>(candidate.process.pid);
  m.process = candidate.process;
  return m;
}

std::string AdoptedLogLine(const AdoptedMiner& miner) {
  return "startup: adopted running miner pid=" + std::to_string(miner.pid) +
         " address=" + miner.miner_address + " addr=" + miner.addr;
}

}  // namespace zelk::desktop::process
