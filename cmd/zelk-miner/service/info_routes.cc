/*
 * Builds the JSON bodies that describe the miner: health, version, capabilities, identity and
 * status. The functions only read the Miner and return a value. The health and status bodies first
 * take one view of the store and pass it to the shared status rule, so the overall word and the
 * store details in a body agree. Optional facts such as a clock skew or disk figures get a key
 * only when they are known.
 */
#include "cmd/zelk-miner/service/info_routes.h"

#include <filesystem>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/reachability/reachability.h"
#include "cmd/zelk-miner/reachability/serving_decision.h"

namespace zelk::miner {
namespace {

// The target's names as Go spells them (GOOS, GOARCH).
constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#else
    "unknown";
#endif

// Either a store that is not kOk or a reported clock skew is enough for "degraded".
const char* OverallStatus(const Miner& m, const StoreView& store) {
  return store.state == StoreState::kOk && !m.chain_clock.Skew() ? "ok" : "degraded";
}

// The data directory's last component ("miner" of "./data/miner/"), or "data".
std::string DirName(const std::string& dir) {
  std::filesystem::path p(dir);
  while (!p.empty() && p.filename().empty()) p = p.parent_path();
  // A path that names no directory of its own, such as "", "." or "..", gives "data".
  const std::string name = p.filename().string();
  return name.empty() || name == "." || name == ".." || name == "/" ? "data" : name;
}

}  // namespace

// The same condition as in OverallStatus. Change both together, or the health verdict and the
// status word in the body will disagree.
bool HealthOk(const Miner& m) {
  return m.StoreNow().state == StoreState::kOk && !m.chain_clock.Skew();
}

nlohmann::json HealthBody(const Miner& m, const BuildInfo& build) {
  const StoreView store = m.StoreNow();
  nlohmann::json body = {{"status", OverallStatus(m, store)},
                         {"service", kServiceName},
                         {"version", build.version},
                         {"miner", m.address_hex},
                         {"chain_id", m.ChainID()},
                         {"store", StoreStateName(store.state)}};
  if (!store.reason.empty()) body["reason"] = store.reason;
  if (const auto skew = m.chain_clock.Skew()) {
    body["clock_skew_seconds"] = *skew;
    body["clock"] = m.chain_clock.SkewText();
  }
  return body;
}

nlohmann::json VersionBody(const Miner& m, const BuildInfo& build) {
  return {{"service", kServiceName},
          {"version", build.version},
          {"commit", build.commit},
          {"build_time", build.build_time},
          {"os", kOs},
          {"arch", kArch},
          {"api_version", kApiVersion},
          {"miner", m.address_hex},
          {"chain_id", m.ChainID()},
          // The toolchain that built the program.
          {"compiler", std::string("g++ ") + __VERSION__}};
}

nlohmann::json CapabilitiesBody(const Miner& m, const BuildInfo& build) {
  // In nlohmann::json a braced list becomes an object when every element is a pair that starts
  // with a string, and an array otherwise. "features" is therefore an array and "endpoints" an
  // object.
  return {{"service", kServiceName},
          {"version", build.version},
          {"api_version", kApiVersion},
          {"api_versions", {kApiVersion}},
          {"features",
           {"shard.upload.v1", "batch-sign.v1", "shard.fetch.v1", "status.v1", "identity.v1",
            "p2p.v1", "proof.v1"}},
          {"miner", m.address_hex},
          {"chain_id", m.ChainID()},
          {"endpoints",
           {{"upload", "/upload"},
            {"sign_batch", "/sign-batch"},
            {"shard", "/shards/{name}"},
            {"status", "/status"},
            {"metrics", "/metrics"}}}};
}

nlohmann::json IdentityBody(const Miner& m) {
  return {{"address", m.address_hex}, {"public_key", m.pub_key_hex}};
}

nlohmann::json StatusBody(const Miner& m, int64_t now_unix_nanos, bool local) {
  // One copy serves the id, the addresses, the reachability and the serving flag, so a report
  // arriving meanwhile cannot mix old and new values.
  const PeerSnapshot peer = m.PeerSource().Snapshot();
  const StoreView store = m.StoreNow();
  nlohmann::json store_body = {{"state", StoreStateName(store.state)},
                               {"corrupt_shards", store.corrupt_shards}};
  if (!store.reason.empty()) store_body["reason"] = store.reason;
  // A caller that is not local sees only the last part of the data directory. Reachability and
  // serving may differ: with uploads off, an unusable endpoint and a public address, the body says
  // "direct" but serving is false.
  nlohmann::json body = {
      {"status", OverallStatus(m, store)},
      {"miner", m.address_hex},
      {"endpoint", m.endpoint},
      {"capacity", m.capacity.load()},
      {"data_dir", local ? m.data_dir : DirName(m.data_dir)},
      {"store", std::move(store_body)},
      {"chain", m.gateway},
      {"peer_id", peer.peer_id},
      {"peer_addrs", peer.addrs.empty() ? nlohmann::json(nullptr) : nlohmann::json(peer.addrs)},
      {"reachability", ReachabilityOf(peer.addrs, m.endpoint)},
      {"serving",
       DecideServing(m.endpoint, m.p2p_upload_disabled, peer, now_unix_nanos).serving},
  };
  // Nanoseconds are cut down to whole seconds, so 1700000000900000000 gives 1700000000. A relay
  // that was never confirmed has no key, rather than a 0.
  if (const int64_t ok = peer.relay_ok_unix_nanos; ok > 0) {
    body["last_relay_ok_unix"] = ok / 1'000'000'000;
  }
  if (const auto skew = m.chain_clock.Skew()) {
    body["clock_skew_seconds"] = *skew;
    body["clock"] = m.chain_clock.SkewText();
  }
  // The pointer is loaded once, so the null check and the three reads use the same guard. Without
  // a guard the disk keys are left out.
  if (const DiskGuard* disk = m.disk.load()) {
    body["disk_free_bytes"] = disk->FreeBytes();
    body["disk_reserve_bytes"] = disk->Reserve();
    body["disk_low"] = disk->Low();
  }
  return body;
}

}  // namespace zelk::miner
