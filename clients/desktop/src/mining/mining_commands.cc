/*
 * Turns command arguments into manager calls and passes the results back as JSON, and gives the
 * shell the same manager through a seam. Both take a ManagerSource and call it at each use, not
 * while the list or the seam is built, so a manager still being made delays only the calls that
 * need it. The overloads that take a ready manager wrap it in such a source.
 */
#include "clients/desktop/src/mining/mining_commands.h"

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/mining/disk_free.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::mining {
namespace {

class ManagerSeam final : public MiningSeam {
 public:
  explicit ManagerSeam(ManagerSource m) : m_(std::move(m)) {}
  bool MiningActive() override { return m_()->MiningActive(); }
  bool MiningRunning() override { return m_()->MiningRunning(); }
  void StopMining() override { m_()->Stop(); }
  void StopAllForExit() override {
    // Taken once, so both stops reach the same manager and it stays alive between them.
    const std::shared_ptr<MiningManager> m = m_();
    m->Stop();
    m->StopCleanup();
  }
  std::vector<pid_t> RecordedPids() override { return m_()->RecordedPids(); }
  void KillProcessTree(pid_t pid) override { m_()->KillProcessTree(pid); }

 private:
  ManagerSource m_;
};

// The returned function shares ownership: the manager lives at least as long as a copy of the
// source does.
ManagerSource SourceOf(std::shared_ptr<MiningManager> manager) {
  return [manager = std::move(manager)] { return manager; };
}

}  // namespace

std::vector<Command> MiningCommands(std::shared_ptr<MiningManager> manager) {
  return MiningCommands(SourceOf(std::move(manager)));
}

std::vector<Command> MiningCommands(ManagerSource m) {
  using Json = nlohmann::json;
  std::vector<Command> out;
  out.push_back({"mining_start", true, [m](const Json& args) -> core::Result<Json> {
                   // An argument error returns before m() is called, so a refused call does not
                   // wait for the manager.
                   ASSIGN_OR_RETURN(Json config, ArgJson(args, "mining_start", "config"));
                   return m()->Start(config);
                 }});
  out.push_back({"mining_start_cleanup", true, [m](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(Json config, ArgJson(args, "mining_start_cleanup", "config"));
                   return m()->StartCleanup(config);
                 }});
  out.push_back(
      {"mining_status", false, [m](const Json&) -> core::Result<Json> { return m()->Status(); }});
  out.push_back({"mining_stop", true, [m](const Json&) -> core::Result<Json> {
                   // The status is read after the stop, from the same manager, so the answer
                   // reflects what the stop has changed so far.
                   const std::shared_ptr<MiningManager> manager = m();
                   manager->Stop();
                   return manager->Status();
                 }});
  out.push_back({"mining_cleanup_status", false,
                 [m](const Json&) -> core::Result<Json> { return m()->CleanupStatus(); }});
  out.push_back({"mining_stop_cleanup", true, [m](const Json&) -> core::Result<Json> {
                   const std::shared_ptr<MiningManager> manager = m();
                   manager->StopCleanup();
                   return manager->CleanupStatus();
                 }});
  out.push_back({"mining_data_dir_info", false, [m](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(Json input, ArgJson(args, "mining_data_dir_info", "input"));
                   return m()->DataDirInfo(input);
                 }});
  // Captures no source: free space can be asked for while the manager is still being made.
  out.push_back({"disk_free_space", false, [](const Json& args) -> core::Result<Json> {
                   ASSIGN_OR_RETURN(std::optional<std::string> dir,
                                    ArgOptionalText(args, "disk_free_space", "dir_path"));
                   return DiskFreeSpace(dir);
                 }});
  return out;
}

std::unique_ptr<MiningSeam> MiningSeamOf(ManagerSource manager) {
  return std::make_unique<ManagerSeam>(std::move(manager));
}

std::unique_ptr<MiningSeam> MiningSeamOf(std::shared_ptr<MiningManager> manager) {
  return MiningSeamOf(SourceOf(std::move(manager)));
}

}  // namespace zelk::desktop::mining
