/*
 * Looks for a live miner in two steps: the recorded pid, then a scan of the listed pids. A process
 * from the record needs only the matcher's consent; one from the scan must also pass the data
 * folder test on its command line. Folders are compared by their normalised text, so symbolic
 * links in them are not resolved.
 */
#include "clients/desktop/src/process/miner_finder.h"

#include <algorithm>
#include <filesystem>

#include "clients/desktop/src/process/proc_list.h"
#include "clients/desktop/src/process/process_cmdline.h"

namespace zelk::desktop::process {
namespace {

// `path` made absolute and lexically normal, without a trailing separator.
std::filesystem::path Normal(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  p = p.lexically_normal();
  // A trailing separator survives lexically_normal as an empty last component: "/a/b/" has no
  // filename, so its parent "/a/b" is taken. Otherwise the two spellings would compare as
  // different folders.
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

// Compares whole components, not characters: "/data/app2" is not inside "/data/app". A folder
// counts as inside itself, since the walk reaches the end of `folder` there too.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

bool UsesClientDataDir(const std::vector<std::string>& args, const std::string& app_data_dir,
                       const std::optional<std::string>& recorded_data_dir) {
  const std::optional<std::string> data = MinerArgValue(args, "-data");
  if (!data) return true;
  const std::filesystem::path dir = Normal(*data);
  if (!app_data_dir.empty() && Inside(dir, Normal(app_data_dir))) return true;
  return recorded_data_dir && !recorded_data_dir->empty() && dir == Normal(*recorded_data_dir);
}

std::optional<ProcessIdentity> ScanForMiner(const MinerMatcher& matcher,
                                            const std::function<bool(int pid)>& accept) {
  for (const int pid : ListPids()) {
    // `accept` is asked only about pids the matcher took.
    auto id = matcher.Match(pid);
    if (id && accept(pid)) return id;
  }
  return std::nullopt;
}

MinerSearch FindRunningMiner(const std::string& pid_file, const MinerMatcher& matcher,
                             const std::string& app_data_dir) {
  MinerSearch search;
  search.record = ReadMinerPidFile(pid_file);
  if (search.record) {
    // A recorded pid above 2^31-1 turns negative in this cast (4294967295 becomes -1), and Match
    // refuses it, so the search goes on to the scan.
    if (auto id = matcher.Match(static_cast<int>(search.record->pid))) {
      search.candidate = MinerCandidate{*id, search.record->started_at_ms};
      return search;
    }
  }
  // A record whose process was refused still helps: its data folder lets the scan take a miner
  // that runs there under another pid.
  const std::optional<std::string> recorded =
      search.record ? search.record->data_dir : std::nullopt;
  auto ours = [&](int pid) { return UsesClientDataDir(ReadCmdline(pid), app_data_dir, recorded); };
  if (auto id = ScanForMiner(matcher, ours)) search.candidate = MinerCandidate{*id, 0};
  return search;
}

}  // namespace zelk::desktop::process
