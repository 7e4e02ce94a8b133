// Which program file the client runs as the miner, and the environment the child gets. The
// miner receives the wallet's private key on its standard input, so a program path of the
// user's choosing is taken only when the environment says so explicitly
// (OSTREL_MINER_ALLOW_CUSTOM=1), and the child's environment is rebuilt from a short allowlist
// so that nothing else of the client's environment (the miner's own key variable included)
// reaches it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::desktop::mining {

// A process environment: name to value.
using EnvMap = std::map<std::string, std::string>;

inline constexpr const char* kCustomRelativeMessage = "miner bin must be an absolute path";
// The two refusals a person reads, said errors (command/said_error.h) with these texts and
// the interface's keys "min_err_custom_miner_packaged" and "min_err_no_miner_program".
inline constexpr const char* kCustomRefusedMessage =
    "a packaged build runs no custom miner program: it would receive this wallet's key";

// The names copied into the child's environment, in order. Besides the platform's usual ones
// it holds ProgramData, which names the machine-wide folder of the miner's volume locks: the
// client reads the locks in the folder that variable names, so the child must be given the
// same one.
const std::vector<std::string>& ChildEnvAllowlist();

// This process's environment (entries without "=" are skipped).
EnvMap CurrentEnvironment();

// The custom program path: "minerBin" of `config` when it is a non-blank text, else
// OSTREL_MINER_BIN, else OSTREL_CHAINCTL_BIN from `env` (each used untrimmed); nullopt when
// none is set. Errors: kCustomRelativeMessage for a relative path, kCustomRefusedMessage
// unless OSTREL_MINER_ALLOW_CUSTOM is exactly "1".
[[nodiscard]] core::Result<std::optional<std::string>> CustomMinerBin(const nlohmann::json& config,
                                                                      const EnvMap& env);

// The first of `candidates` that is an existing regular file (not a folder, not a symbolic
// link), or nullopt.
std::optional<std::string> ShippedMinerPath(const std::vector<std::string>& candidates);

// The shipped program's places, in order: "miner/zelk-miner" in the installed resource folder
// beside the executable ("../share/zelk-desktop"), then "zelk-miner" beside the executable,
// then, in a development build only, the miner this build tree made (a release build leaves
// that path out, so a build's leftover binary never receives a wallet key).
std::vector<std::string> ShippedMinerCandidates();

// The files a running miner may run for this client to take it over at start-up: the shipped
// candidates and the custom program the environment names and allows (OSTREL_MINER_BIN, else
// OSTREL_CHAINCTL_BIN, with OSTREL_MINER_ALLOW_CUSTOM=1), which a start of an earlier run ran.
// A program only the page's settings named is not among them: nothing at start-up vouches for
// it.
std::vector<std::string> AdoptableMinerFiles(const EnvMap& env,
                                             const std::vector<std::string>& candidates);

struct MinerProgram {
  std::string program;
  std::vector<std::string> initial_args;  // always empty
  std::string working_dir;                // the program's folder, or "." without one
};

// The places a start looked for the miner program, as the refusal names them ("-" for none).
std::string MinerPlaces(const std::vector<std::string>& candidates);

// What a start without a miner program says (the text of the interface key
// "min_err_no_miner_program" with MinerPlaces as its "places"): the program it looked for,
// where, and the ways to get one (the package that installs it beside zelk_desktop, the build
// option that takes this build's own, or a program named in the environment).
std::string NoMinerMessage(const std::vector<std::string>& candidates);

// The custom program when one is configured and allowed, else the shipped one. Errors: those
// of CustomMinerBin, or "min_err_no_miner_program" with NoMinerMessage of `candidates`.
[[nodiscard]] core::Result<MinerProgram> FindMinerProgram(
    const nlohmann::json& config, const EnvMap& env, const std::vector<std::string>& candidates);

// The allowlisted entries of `env` (names compared exactly, empty values left out).
EnvMap BuildChildEnv(const EnvMap& env);

}  // namespace zelk::desktop::mining
