/*
 * Chooses the miner executable and prepares its environment. FindMinerProgram asks CustomMinerBin
 * first: a path that is set but refused ends the search with that error, and only when none is set
 * are the given candidates scanned. AdoptableMinerFiles goes through the same CustomMinerBin, so
 * the permission rule is kept in one place. The environment travels as a map that
 * CurrentEnvironment fills from the process and BuildChildEnv cuts down to the allowlist.
 */
#include "clients/desktop/src/mining/config/miner_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/process/proc_file.h"
#include "platform/core/strconv.h"

extern char** environ;

namespace zelk::desktop::mining {
namespace {

// A variable holding only blanks counts as unset, so the search moves on to the next name; a value
// that does count is returned untrimmed.
std::optional<std::string> FirstSet(const EnvMap& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || core::TrimSpace(it->second).empty()) return std::nullopt;
  return it->second;
}

std::string ExecutableFolder() {
  const std::string self = process::OwnExecutablePath();
  // Without this, an empty path would give an empty folder and the candidates would become paths
  // at the root, such as "/zelk-miner"; the empty return makes ShippedMinerCandidates leave them
  // out.
  if (self.empty()) return "";
  return std::filesystem::path(self).parent_path().string();
}

}  // namespace

const std::vector<std::string>& ChildEnvAllowlist() {
  static const std::vector<std::string> names = {
      "PATH",    "HOME",        "USERPROFILE", "GOPATH",   "GOROOT",       "SystemRoot",
      "SYSTEMROOT", "WINDIR",   "SYSTEMDRIVE", "TEMP",     "TMP",          "APPDATA",
      "LOCALAPPDATA", "PATHEXT", "NUMBER_OF_PROCESSORS", "ProgramData"};
  return names;
}

EnvMap CurrentEnvironment() {
  EnvMap env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The split is at the first '=', so "A=b=c" gives the name "A" and the value "b=c". An entry
    // that starts with '=' has no name and is skipped.
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // emplace does not overwrite, so the first entry wins when a name occurs twice.
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

core::Result<std::optional<std::string>> CustomMinerBin(const nlohmann::json& config,
                                                        const EnvMap& env) {
  std::optional<std::string> path = ConfigString(config, "minerBin");
  // A blank setting is treated as absent, which lets the environment variables below still name a
  // program.
  if (path && core::TrimSpace(*path).empty()) path.reset();
  if (!path) path = FirstSet(env, "OSTREL_MINER_BIN");
  if (!path) path = FirstSet(env, "OSTREL_CHAINCTL_BIN");
  if (!path) return std::optional<std::string>();
  // This check precedes the permission check, so a relative path gets the same error whether or
  // not custom programs are allowed.
  if (!path->starts_with('/')) return core::Fail(kCustomRelativeMessage);
  auto allow = env.find("OSTREL_MINER_ALLOW_CUSTOM");
  // Only the exact text "1" permits it; "true" or " 1" is refused.
  if (allow == env.end() || allow->second != "1") {
    return core::Fail(SaidError("min_err_custom_miner_packaged", nlohmann::json::object(),
                                kCustomRefusedMessage));
  }
  return path;
}

std::optional<std::string> ShippedMinerPath(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    struct stat st {};
    // lstat looks at the link itself where stat would follow it, so a symbolic link fails S_ISREG
    // even if its target is a regular file.
    if (!c.empty() && ::lstat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
  }
  return std::nullopt;
}

std::vector<std::string> ShippedMinerCandidates() {
  std::vector<std::string> out;
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    out.push_back(folder + "/../share/zelk-desktop/miner/zelk-miner");
    out.push_back(folder + "/zelk-miner");
  }
#ifdef ZELK_DEV_MINER_PATH
  out.push_back(ZELK_DEV_MINER_PATH);
#endif
  return out;
}

std::vector<std::string> AdoptableMinerFiles(const EnvMap& env,
                                             const std::vector<std::string>& candidates) {
  std::vector<std::string> out = candidates;
  // The empty object stands for the settings, so only the environment can add a file here. A
  // refused path is not an error for this list: the result then holds just the candidates.
  auto custom = CustomMinerBin(nlohmann::json::object(), env);
  if (custom && *custom) out.push_back(**custom);
  return out;
}

std::string MinerPlaces(const std::vector<std::string>& candidates) {
  std::string places;
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    // The normal form is computed from the text alone, so it works for files that do not exist:
    // "/opt/bin/../share/x" is shown as "/opt/share/x".
    places += (places.empty() ? "" : ", ") + std::filesystem::path(c).lexically_normal().string();
  }
  return places.empty() ? "-" : places;
}

std::string NoMinerMessage(const std::vector<std::string>& candidates) {
  return "No miner program: zelk-miner was not found at " + MinerPlaces(candidates) +
         ". Install the zelk-desktop package (it puts zelk-miner beside the program), build with "
         "-DZELK_DEV_MINER=ON to mine with this build's zelk-miner, or name a program with "
         "OSTREL_MINER_BIN (an absolute path) and OSTREL_MINER_ALLOW_CUSTOM=1.";
}

core::Result<MinerProgram> FindMinerProgram(const nlohmann::json& config, const EnvMap& env,
                                            const std::vector<std::string>& candidates) {
  auto custom = CustomMinerBin(config, env);
  // A refusal is returned at once; falling through to the shipped program would hide that the
  // configured one was not run.
  if (!custom) return core::Fail(custom.error());
  std::optional<std::string> program = *custom;
  if (!program) program = ShippedMinerPath(candidates);
  if (!program) {
    return core::Fail(SaidError("min_err_no_miner_program",
                                nlohmann::json{{"places", MinerPlaces(candidates)}},
                                NoMinerMessage(candidates)));
  }
  MinerProgram out;
  out.program = *program;
  const std::string parent = std::filesystem::path(*program).parent_path().string();
  // A custom path starts with '/' and so has a parent; "." is reached only by a candidate that is
  // a bare file name.
  out.working_dir = parent.empty() ? "." : parent;
  return out;
}

EnvMap BuildChildEnv(const EnvMap& env) {
  EnvMap out;
  for (const std::string& name : ChildEnvAllowlist()) {
    auto it = env.find(name);
    if (it != env.end() && !it->second.empty()) out.emplace(name, it->second);
  }
  return out;
}

}  // namespace zelk::desktop::mining
