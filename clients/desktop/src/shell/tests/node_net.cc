/*
 * Brings up a local chain and up to three real miners as child processes for the window tests, and
 * offers the helpers those tests use to look at processes and prepare a wallet key. Start writes
 * the genesis, launches fakenet, learns its addresses from its log, then launches the miners with
 * those addresses and waits until the chain and the miners themselves report them ready. The miner
 * records stay in one list for the life of the object, so an index keeps its meaning through a
 * kill, a freeze or a restart. SealKey is separate: it runs the desktop program once to encrypt a
 * key.
 */
#include "clients/desktop/src/shell/tests/node_net.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "clients/desktop/src/shell/tests/page_reports.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::testing {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixed, so a miner's address is the same in each run and can be funded in the genesis before the
// miner exists. The constructor's limit of 3 must follow this array's size.
const char* const kNetMinerKeys[3] = {
    "7171717171717171717171717171717171717171717171717171717171717171",
    "7272727272727272727272727272727272727272727272727272727272727272",
    "7373737373737373737373737373737373737373737373737373737373737373"};

namespace {

// A failed request, a status other than 200 and a body that is not JSON all give nullopt, so a
// polling caller can treat them as "not yet". Parsing runs with exceptions off and marks a bad
// body as discarded.
std::optional<json> GetJson(http::Client& http, const std::string& url) {
  auto answer = http.Do({.method = "GET", .url = url}, http::CancelToken());
  if (!answer || answer->status != 200) return std::nullopt;
  json doc = json::parse(answer->body, nullptr, false);
  return doc.is_discarded() ? std::nullopt : std::optional<json>(doc);
}

}  // namespace

// The key must be valid private key hex: the parsed result is dereferenced without a check.
std::string AddressOfKey(const std::string& hex) {
  return eth::LowerHex(eth::AddressOf(*eth::PrivateKey::FromHex(hex)));
}

// The stream is a temporary that closes at the end of the statement, so the text is handed over
// before a caller starts a process that reads the file.
void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string Sha256Hex(std::string_view bytes) {
  return core::HexEncode(core::Sha256(core::AsBytes(bytes)));
}

// The same n and seed give the same bytes: mt19937's sequence is fixed by the standard, and one
// low byte is taken from each draw.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Starts nothing. A request for 5 miners is cut to 3, the number of fixed keys.
NodeNet::NodeNet(const fs::path& dir, std::vector<std::string> funded_keys, size_t miners,
                 json app_state, std::string block_interval)
    : dir_(dir),
      funded_keys_(std::move(funded_keys)),
      miner_count_(std::min<size_t>(miners, 3)),
      app_state_(std::move(app_state)),
      block_interval_(std::move(block_interval)) {}

// This body runs before the members are destroyed, so the children still exist when they are told
// to continue.
NodeNet::~NodeNet() {
  // A frozen miner would not see its SIGTERM.
  for (size_t i = 0; i < miners_.size(); ++i) FreezeMiner(i, false);
}

::testing::AssertionResult NodeNet::Start() {
  json accounts = json::array();
  // Amounts are strings because they exceed a 64-bit integer: 10^24 against about 1.8 * 10^19.
  const auto fund = [&](const std::string& key, const char* wei) {
    accounts.push_back(
        {{"address", AddressOfKey(key)}, {"coins", {{{"denom", "wei"}, {"amount", wei}}}}});
  };
  for (const std::string& key : funded_keys_) fund(key, "1000000000000000000000000");
  for (size_t i = 0; i < miner_count_; ++i) fund(kNetMinerKeys[i], "10000000000000000000000000");
  json genesis = {{"chain_id", "zelk-testnet-v2"}, {"accounts", accounts}};
  // Without an object here the genesis carries no app_state key at all.
  if (app_state_.is_object()) genesis["app_state"] = app_state_;
  WriteFile(dir_ / "genesis.json", genesis.dump());
  fakenet_ = std::make_unique<Child>(
      std::vector<std::string>{ZELK_FAKENET_BIN, "-listen", "127.0.0.1:0", "-node", "-genesis",
                               (dir_ / "genesis.json").string(), "-block-interval", block_interval_},
      std::map<std::string, std::string>{}, dir_ / "fakenet.log");
  // Fakenet listens on port 0, so the system picks the port and the log is where the addresses can
  // be learned. The two may appear at different moments, so both are read again every 50 ms until
  // neither is empty or 60 s have passed.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       (gateway_.empty() || chain_rpc_.empty()) && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    const std::string log = fakenet_->Log();
    gateway_ = Named(log, "gateway");
    chain_rpc_ = Named(log, "chain-rpc");
  }
  if (gateway_.empty() || chain_rpc_.empty()) {
    return ::testing::AssertionFailure() << "fakenet did not start:\n" << fakenet_->Log();
  }
  // The network's miners run from a copy of the program: the desktop takes a running process
  // of its own miner program for the miner it left running, and would stop it.
  const fs::path program = dir_ / "network-miner";
  if (miner_count_ > 0) {
    fs::copy_file(ZELK_MINER_BIN, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
  }
  for (size_t i = 0; i < miner_count_; ++i) {
    const fs::path home = dir_ / ("miner-" + std::to_string(i));
    fs::create_directories(home / "home");
    // Told before it starts: its -addr and the -endpoint it registers on the chain.
    const int port = http::testing::PortForAChild();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    Miner m;
    m.address = AddressOfKey(kNetMinerKeys[i]);
    m.url = url;
    m.argv = {program.string(), "-gateway",
              gateway_,         "-chain-rpc",
              chain_rpc_,       "-key-stdin",
              "-data",          (home / "data").string(),
              "-addr",          "127.0.0.1:" + std::to_string(port),
              "-endpoint",      url,
              "-upload-auth",   "enforce",
              "-min-free-disk", "0",
              // A reserve of its own size: the default (a tenth of the capacity, up to 20 GiB)
              // refuses every shard on a machine whose shared disk holds less free than that.
              "-disk-reserve",  "1073741824",
              "-capacity",      "400000000000",
              "-p2p-listen",    "/ip4/127.0.0.1/tcp/0"};
    // Its volume locks live under its own folder, never on this machine's volumes.
    m.env = {{"HOME", (home / "home").string()}, {"ProgramData", (home / "programdata").string()}};
    m.log = home / "miner.log";
    m.key = kNetMinerKeys[i];
    miners_.push_back(std::move(m));
    // Launched after the move into the list, so that the child and the start count land in the
    // stored record.
    LaunchMiner(miners_.back());
  }
  // With no miners there is nothing pending and this succeeds at once.
  return WaitRegistered();
}

void NodeNet::LaunchMiner(Miner& m) {
  // Each start logs to a file of its own: miner.log, then miner-2.log, ...
  ++m.starts;
  const fs::path log = m.starts == 1 ? m.log
                                     : m.log.parent_path() /
                                           ("miner-" + std::to_string(m.starts) + ".log");
  // The key goes in on stdin, as -key-stdin asks, and so stays out of the command line. The new
  // child is created before the assignment releases an old one, so a caller must drop a running
  // child first.
  m.child = std::make_unique<Child>(m.argv, m.env, log, m.key + "\n");
}

void NodeNet::KillMiner(size_t i) {
  Miner& m = miners_.at(i);
  // The pid must be positive: kill with 0 would signal the test's own process group, and with -1
  // every process it may signal.
  if (m.child && m.child->Pid() > 0) ::kill(m.child->Pid(), SIGKILL);
  m.child.reset();
}

::testing::AssertionResult NodeNet::RestartMiner(size_t i) {
  Miner& m = miners_.at(i);
  // The old process has to go first, since the new one gets the same arguments and so the same
  // port and data folder.
  m.child.reset();
  LaunchMiner(m);
  // Waits for the whole list, not just this miner: if another one is still killed, this fails
  // after the timeout.
  return WaitRegistered();
}

void NodeNet::FreezeMiner(size_t i, bool frozen) {
  Miner& m = miners_.at(i);
  if (m.child && m.child->Pid() > 0) ::kill(m.child->Pid(), frozen ? SIGSTOP : SIGCONT);
}

// One entry per miner in list order; -1 stands for a miner that did not answer or does not show
// the counter, which keeps it apart from a real 0.
std::vector<long> NodeNet::Counter(const std::string& name) const {
  http::CurlClient http;
  std::vector<long> out;
  for (const Miner& m : miners_) {
    auto answer = http.Do({.method = "GET", .url = m.url + "/metrics"}, http::CancelToken());
    const std::string text = answer && answer->status == 200 ? answer->body : "";
    const std::string value = Named(text, name);
    out.push_back(value.empty() ? -1 : std::stol(value));
  }
  return out;
}

std::string NodeNet::Logs() const {
  std::string out = "fakenet:\n" + (fakenet_ ? fakenet_->Log() : std::string());
  for (const Miner& m : miners_) {
    out += "\nminer " + m.address + ":\n" + (m.child ? m.child->Log() : std::string("(not running)"));
  }
  return out;
}

// Every miner active in the storage registry and serving shards as a peer.
::testing::AssertionResult NodeNet::WaitRegistered() {
  http::CurlClient http;
  std::set<std::string> pending;
  for (const Miner& m : miners_) pending.insert(m.address);
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       !pending.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
    // A miner leaves the pending set when both sides agree: the gateway lists it as active, and
    // its own status names a peer id and an address array. A missing peer_addrs reads as null,
    // which is not an array, so the miner is asked again.
    for (const Miner& m : miners_) {
      if (!pending.contains(m.address)) continue;
      auto record = GetJson(http, gateway_ + "/miners/" + m.address);
      if (!record || record->value("status", "") != "active") continue;
      auto status = GetJson(http, m.url + "/status");
      if (status && status->value("peer_id", "") != "" && (*status)["peer_addrs"].is_array()) {
        pending.erase(m.address);
      }
    }
  }
  if (pending.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "miners not registered in time:\n" << Logs();
}

std::vector<process::ProcessIdentity> IdentitiesOf(const std::vector<int>& pids) {
  std::vector<process::ProcessIdentity> out;
  for (int pid : pids) {
    // A process that has already gone is left out, so the result can be shorter than the input.
    if (auto id = process::CurrentIdentity(pid)) out.push_back(*id);
  }
  return out;
}

std::vector<int> ProcessesWith(const std::string& needle) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NUL; as spaces, a needle can span a flag and its
    // value, such as "-data /tmp/x". The match is by substring, so that needle also finds "-data
    // /tmp/xy" unless it ends in a space.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

SidecarReaper::~SidecarReaper() {
  // The closing space keeps a gateway on port 4312 from matching a sidecar of one on port 43120.
  for (int pid : ProcessesWith(" upload-sidecar -gateway " + gateway_ + " ")) ::kill(pid, SIGKILL);
}

::testing::AssertionResult SealKey(const TempHome& home, const std::string& key_hex,
                                   std::string* sealed) {
  // The program does the encryption itself: a one-script page replaces its interface, calls
  // encrypt_secret and sends the result back through log_error, where the test picks it up as a
  // "sealed" report.
  const fs::path seal = home.Path() / "seal";
  fs::create_directories(seal);
  WriteFile(seal / "index.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>seal</title>"
            "<script src=\"seal.js\"></script></head><body></body></html>");
  WriteFile(seal / "seal.js",
            "window.addEventListener('DOMContentLoaded', () => {\n"
            "  const ipc = window.__ZELK_IPC__;\n"
            "  ipc.invoke('encrypt_secret', { plaintext: '0x" + key_hex + "' }).then((sealed) =>\n"
            "    ipc.invoke('log_error', { payload: { step: 'sealed', value: sealed } }));\n"
            "});\n");
  AppProcess app(home.Path(), {{"ZELK_DESKTOP_ASSETS_DIR", seal.string()}});
  if (!app.WaitFor("loaded zelk-app://localhost/index.html", 90s)) {
    return ::testing::AssertionFailure() << "the sealing run never loaded its page";
  }
  auto reports = WaitReports(home, "sealed", 1, 60s);
  if (reports.size() != 1 || !reports[0].is_string()) {
    return ::testing::AssertionFailure() << "the key was not sealed";
  }
  *sealed = reports[0].get<std::string>();
  // The run must be over before the caller starts its own program in the same home. By now the
  // output is set, even if the exit then fails.
  app.Send("quit");
  if (app.WaitExit(60s) != 0) return ::testing::AssertionFailure() << "the sealing run failed";
  return ::testing::AssertionSuccess();
}

}  // namespace zelk::desktop::testing
