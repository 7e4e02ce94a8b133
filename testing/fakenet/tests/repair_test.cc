// The miner's repair duty against the fake gateway and chain node (in process) and holders on
// loopback HTTP servers: acquisition from the store, a holder, the relay or a rebuild, and the
// executor from the chain's pending task to a completion the storage rules accept. Every wait
// is injected; the clock of cool-downs is the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/chain/query_paths.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/repair/repair_executor.h"
#include "cmd/zelk-miner/duties/repair/relay_refusal.h"
#include "cmd/zelk-miner/duties/repair/repair_turn.h"
#include "cmd/zelk-miner/duties/repair/shard_acquire.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "erasure/code.h"
#include "p2pnet/guarded_http.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/encoding/address_blocked.h"
#include "platform/http/server.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/tests/tx_client_adapter.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {
namespace {

using fakenet::FakeNet;
using fakenet::FakeState;
using testing::TestTx;
using nlohmann::json;

constexpr std::string_view kRepairKeyHex =
    "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kIntent = std::string(62, 'c') + "0d";
constexpr int32_t kSegment = 7;
constexpr int32_t kLost = 3;
constexpr size_t kShardBytes = 3 * 4096 + 100;

// A miner that serves some shards over HTTP and refuses every other request with 403.
class Holder {
 public:
  // Asked before each request is answered, on the server's thread: false answers 503.
  using Before = std::function<bool()>;
  explicit Holder(Before before = {})
      : before_(std::move(before)),
        server_([this](http::ResponseWriter& w, http::ServerRequest& r) { Serve(w, r); }) {
    EXPECT_TRUE(server_.Listen("127.0.0.1:0").has_value());
    thread_ = std::thread([this] { (void)server_.Serve(); });
  }
  ~Holder() {
    server_.Close();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  void Put(const std::string& hash, const core::Bytes& data) {
    std::lock_guard<std::mutex> lock(mu_);
    shards_["/shards/" + hash + ".bin"] = std::string(data.begin(), data.end());
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  void Serve(http::ResponseWriter& w, http::ServerRequest& r) {
    if (before_ && !before_()) {
      w.WriteHeader(503);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    paths_.emplace_back(r.Path());
    auto it = shards_.find(std::string(r.Path()));
    if (it == shards_.end()) {
      w.WriteHeader(403);
      return;
    }
    w.WriteHeader(200);
    (void)w.Write(it->second);
  }

  Before before_;
  std::mutex mu_;
  std::map<std::string, std::string> shards_;
  std::vector<std::string> paths_;
  http::Server server_;
  std::thread thread_;
};

class RepairTest : public ::testing::Test {
 protected:
  RepairTest() {
    http_ = std::make_shared<fakenet::InProcessClient>(net_);
    TxClientEnv env;
    env.http = http_;
    env.log = [this](std::string_view l) { Log(l); };
    // The client's clock moves on by each of its waits, so an inclusion wait takes no time.
    env.now = [this] { return std::chrono::steady_clock::time_point{} + tx_clock_.load(); };
    env.wait = [this](const http::CancelToken&, std::chrono::milliseconds d) -> core::Status {
      tx_clock_ = tx_clock_.load() + d;
      if (on_tx_wait_) on_tx_wait_();
      return {};
    };
    tx_ = std::make_unique<TestTx>(std::move(*HttpTxClient::New(
        fakenet::kInProcessGatewayUrl, kRepairKeyHex, "zelk-testnet-v2", "wei", 2'000'000, env)));
    chain_ = std::make_unique<ChainQueryClient>(
        fakenet::kInProcessChainRpcUrl, http_,
        [](const http::CancelToken&, std::chrono::milliseconds) -> core::Status { return {}; });
    dir_ = std::filesystem::temp_directory_path() /
           ("repair-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    partials_ = NewPartialCleanup([](std::string_view) {});
    miner_ = std::move(*Miner::New(fakenet::kInProcessGatewayUrl, *tx_, dir_.string(), *http_,
                                   *partials_, [this](std::string_view l) { Log(l); }));
    fetch_client_ = p2pnet::NewGuardedHTTPClient(
        [](const std::optional<encoding::IpAddress>&) { return false; });

    // One segment of 4 + 2 shards; shard kLost is the one to repair.
    shards_.assign(6, core::Bytes(kShardBytes));
    for (int s = 0; s < 4; ++s) {
      for (size_t i = 0; i < kShardBytes; ++i) shards_[s][i] = uint8_t((i * 7 + s * 31 + i / 97) % 256);
    }
    auto code = erasure::Code::New(4, 2);
    EXPECT_TRUE(code->Encode(shards_).has_value());
    for (const auto& s : shards_) hashes_.push_back(core::HexEncode(storage::ShardHash(s)));

    task_.TaskId = "repair_" + kIntent + ":" + std::to_string(kSegment) + ":" + std::to_string(kLost);
    task_.IntentId = kIntent;
    task_.SegmentIndex = kSegment;
    task_.ShardIndex = kLost;
    task_.ShardHash = hashes_[kLost];
    task_.ShardSize = kShardBytes;
    task_.Reason = "missing_shard";
    task_.Status = "pending";
    task_.Reward = core::BigInt(10);

    const std::string address = tx_->Address();
    net_.Edit([&](FakeState& s) {
      s.gateway.accounts[address] = {{"account_number", "7"}, {"nonce", "0"}};
      storage::MinerView own;
      own.MinerAddress = address;
      own.Status = "active";
      own.Endpoint = "https://miner.example.org";
      own.CapacityBytes = 1 << 30;
      s.chain.miners[address] = own;
      s.chain.repair_tasks.push_back(task_);
    });
  }
  ~RepairTest() override { std::filesystem::remove_all(dir_); }

  void Log(std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu_);
    logs_.emplace_back(line);
  }
  bool Logged(std::string_view prefix) {
    std::lock_guard<std::mutex> lock(log_mu_);
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }
  std::string Logs() {
    std::lock_guard<std::mutex> lock(log_mu_);
    std::string all;
    for (const auto& l : logs_) all += l + "\n";
    return all;
  }

  // The grid row of shard `index` at a holder endpoint.
  json Row(int index, const std::string& endpoint, bool committed = true) {
    return {{"segment_id", kSegment}, {"shard_index", index}, {"miner_address", "cosmos1h"},
            {"endpoint", endpoint},   {"shard_hash", hashes_[index]},
            {"shard_cid", ""},        {"shard_size", kShardBytes},
            {"committed", committed}};
  }
  void SetGrid(std::vector<json> rows) {
    // A row of another segment is always dropped.
    json other = Row(0, "http://127.0.0.1:1");
    other["segment_id"] = kSegment + 1;
    rows.push_back(other);
    net_.Edit([&](FakeState& s) {
      s.gateway.shard_grids[kIntent] = {{"intent_id", kIntent}, {"shards", rows}};
    });
  }
  void Relay(int index, core::Bytes data) {
    net_.Edit([&](FakeState& s) {
      s.gateway.relay_shards[hashes_[index]] = std::string(data.begin(), data.end());
    });
  }

  ShardAcquirer Acquirer(bool with_chain = true,
                         const std::function<void(ShardAcquireEnv&)>& edit = {}) {
    ShardAcquireEnv env;
    env.gateway = std::string(fakenet::kInProcessGatewayUrl);
    env.get = [this](const http::CancelToken& c, std::string_view p) { return miner_->Get(c, p); };
    env.chain = with_chain ? chain_.get() : nullptr;
    env.shard_fetch = fetch_client_.get();
    env.relay_client = [this](size_t) -> std::shared_ptr<http::Client> { return http_; };
    env.store = &miner_->Store();
    // A rebuild's pauses pass at once; each is kept.
    env.wait = [this](const http::CancelToken&, std::chrono::milliseconds d) -> core::Status {
      std::lock_guard<std::mutex> lock(log_mu_);
      rebuild_waits_.push_back(d);
      return {};
    };
    if (edit) edit(env);
    return ShardAcquirer(std::move(env));
  }
  std::unique_ptr<RepairExecutor> Executor(RepairSettings s = {}) {
    RepairExecutorEnv env;
    env.chain = chain_.get();
    env.tx = tx_.get();
    env.own_address = miner_->address;
    env.own_address_hex = miner_->address_hex;
    env.now = [this] { return loop_clock_ ? loop_clock_() : now_; };
    env.log = [this](std::string_view l) { Log(l); };
    env.jitter = nullptr;  // the back-offs' waits as they are
    // The test's clock moves on by each wait between tries of an acquisition.
    env.wait = [this](const http::CancelToken&, std::chrono::milliseconds d) -> core::Status {
      retry_waits_.push_back(d);
      now_ += d;
      if (on_retry_wait_) on_retry_wait_();
      return {};
    };
    return std::make_unique<RepairExecutor>(std::move(env), Acquirer(), std::move(s));
  }
  storage::RepairTaskView ChainTask() {
    return net_.Edit([](FakeState& s) { return s.chain.repair_tasks.at(0); });
  }
  size_t BroadcastCount() { return net_.Broadcasts().size(); }
  // The broadcasts the gateway was asked for, answered or failed.
  size_t BroadcastRequests() {
    size_t n = 0;
    for (const auto& r : net_.Requests(fakenet::Service::kGateway)) {
      n += r.target.starts_with("/tx/broadcast");
    }
    return n;
  }
  // The reads of the node's query `path` asked so far.
  size_t Reads(std::string_view path) {
    const std::string quoted = std::string(path) + "\"";
    size_t n = 0;
    for (const auto& q : net_.Requests(fakenet::Service::kChainRpc)) {
      n += q.body.find(quoted) != std::string::npos;
    }
    return n;
  }
  size_t RegistryReads() { return Reads(kMinersPath); }
  // `scans` scans 3 s apart, none broadcasting; the seconds after the first at which a scan
  // read the node's query `path`.
  std::vector<int64_t> ReadSeconds(RepairExecutor& executor, const Context& ctx,
                                   std::string_view path, int scans) {
    const auto start = now_;
    std::vector<int64_t> read_at;
    for (int scan = 0; scan < scans; ++scan) {
      const size_t before = Reads(path);
      EXPECT_EQ(ScanAndCountBroadcasts(executor, ctx), 0u) << Logs();
      if (Reads(path) > before) {
        read_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(now_ - start).count());
      }
      now_ += std::chrono::seconds(3);
    }
    return read_at;
  }
  // One scan and its workers; the transactions broadcast so far.
  size_t ScanAndCountBroadcasts(RepairExecutor& executor, const Context& ctx) {
    executor.Scan(ctx);
    executor.WaitIdle();
    return BroadcastCount();
  }
  // Registers another miner that ranks before this one for the task (after it for an
  // `own_rank` of 0), the only other one, and opens the task now; its address.
  std::string AddMinerRankedFirst(size_t own_rank = 1) {
    storage::MinerView other;
    other.Status = "active";
    other.Endpoint = "https://other.example.org";
    other.CapacityBytes = 1 << 30;
    for (int i = 0;; ++i) {
      other.MinerAddress = "cosmos1other" + std::to_string(i);
      if (RepairTaskRank(task_, tx_->Address(), "", {{other.MinerAddress, 1u << 30}}) == own_rank) {
        break;
      }
    }
    const int64_t now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    net_.Edit([&](FakeState& s) {
      std::erase_if(s.chain.miners,
                    [&](const auto& m) { return m.first.starts_with("cosmos1other"); });
      s.chain.miners[other.MinerAddress] = other;
      s.chain.repair_tasks[0].CreatedAtUnix = now_unix;
    });
    return other.MinerAddress;
  }
  std::string StoredPath() { return miner_->Store().ShardPath(kIntent, hashes_[kLost]); }
  // The lost shard in the miner's own store, or not.
  void KeepLostShard(bool kept) {
    std::filesystem::remove(StoredPath());
    if (kept) {
      ASSERT_TRUE(miner_->Store().PutShard(kIntent, hashes_[kLost], shards_[kLost]).has_value());
    }
  }

  FakeNet net_;
  std::atomic<std::chrono::nanoseconds> tx_clock_{std::chrono::hours(1)};
  std::function<void()> on_tx_wait_;  // called at each wait of the transaction client
  std::shared_ptr<fakenet::InProcessClient> http_;
  std::unique_ptr<TestTx> tx_;
  std::unique_ptr<ChainQueryClient> chain_;
  std::filesystem::path dir_;
  std::unique_ptr<PartialCleanup> partials_;
  std::unique_ptr<Miner> miner_;
  std::unique_ptr<http::Client> fetch_client_;
  std::vector<core::Bytes> shards_;
  std::vector<std::string> hashes_;
  storage::RepairTaskView task_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000);
  std::vector<std::chrono::milliseconds> retry_waits_;  // the executor's waits between tries
  std::vector<std::chrono::milliseconds> rebuild_waits_;  // a rebuild's pauses between rounds
  std::function<void()> on_retry_wait_;                 // called at each of them
  // The executor's clock instead of now_, for a test whose loop runs on a thread of its own.
  std::function<std::chrono::system_clock::time_point()> loop_clock_;
  std::mutex log_mu_;
  std::vector<std::string> logs_;
  http::CancelToken token_;
};

TEST_F(RepairTest, AHolderServesTheShardDirectly) {
  Holder holder;
  holder.Put(hashes_[kLost], shards_[kLost]);
  SetGrid({Row(kLost, holder.Url())});
  auto got = Acquirer().Fetch(token_, task_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shards_[kLost]);
  EXPECT_EQ(holder.Paths(), std::vector<std::string>{"/shards/" + hashes_[kLost] + ".bin"});
}

TEST_F(RepairTest, TheRelayServesWhatTheHolderRefuses) {
  Holder holder;  // serves nothing
  SetGrid({Row(kLost, holder.Url()), Row(kLost, "")});
  Relay(kLost, shards_[kLost]);
  auto got = Acquirer().Fetch(token_, task_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shards_[kLost]);
  EXPECT_EQ(holder.Paths().size(), 1u);
}

TEST_F(RepairTest, CopyFailuresNameEverySource) {
  Holder holder;
  SetGrid({Row(kLost, holder.Url())});
  core::Bytes longer = shards_[kLost];
  longer.push_back(0);
  Relay(kLost, longer);  // the committed size + 1
  auto got = Acquirer().FromSources(token_, kIntent, kSegment, hashes_[kLost], kShardBytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "no holder served shard " + hashes_[kLost] + ": direct holder failed (http miner " +
                holder.Url() + ": 403 Forbidden); gateway relay failed: returned more than the "
                "committed " + std::to_string(kShardBytes) + " bytes");
  SetGrid({Row(kLost, holder.Url(), false)});
  got = Acquirer().FromSources(token_, kIntent, kSegment, hashes_[kLost], kShardBytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "no committed holder for shard " + hashes_[kLost] +
                                    " in segment 7 of intent " + kIntent);
}

// A gateway that answers every relay read with `status` and `body`, no more of the body than
// the client was made to read (as the miner's client cuts it).
class RefusingRelay final : public http::Client {
 public:
  RefusingRelay(int status, std::string body, size_t max_body)
      : status_(status), body_(std::move(body)), max_body_(max_body) {}
  core::Result<http::Response> Do(const http::Request&, const http::CancelToken&) override {
    http::Response r;
    r.status = status_;
    r.body = body_.substr(0, max_body_);
    return r;
  }

 private:
  int status_;
  std::string body_;
  size_t max_body_;
};

// The gateway's reason for a refused relay read is part of the failure: its "error" text (or
// the body as it is), on one line without control characters and at most 512 bytes of it.
TEST_F(RepairTest, ARelayRefusalCarriesTheGatewaysReasonBoundedAndOnOneLine) {
  const std::string reason =
      "no holder served shard " + hashes_[kLost] + " (http://198.18.1.9:7000: over its relay "
      "circuit: shard peer 12D3KooWx: status 1 (not found); over HTTP: connection refused)";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"the gateway's error form", 502, json{{"error", reason}}.dump() + "\n",
       "HTTP 502: " + reason},
      {"a plain body", 503, "upstream busy\r\n", "HTTP 503: upstream busy"},
      {"no body", 502, "", "HTTP 502"},
      {"an error that is not text", 404, R"({"error": {"code": 5}})",
       R"(HTTP 404: {"error": {"code": 5}})"},
      {"control characters and a forged line", 502,
       json{{"error", "bad\n2026/12/20 10:00:00 repair done\x1b[2J"}}.dump(),
       "HTTP 502: bad 2026/12/20 10:00:00 repair done [2J"},
      {"a long reason", 502, json{{"error", std::string(100000, 'r')}}.dump(),
       "HTTP 502: " + std::string(509, 'r') + "\xe2\x80\xa6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RelayRefusal(c.status, c.body), c.want);
  }

  // A refusal of a read for a small shard is read far enough to show its reason.
  ShardAcquireEnv env;
  env.gateway = std::string(fakenet::kInProcessGatewayUrl);
  const std::string body = json{{"error", reason}}.dump();
  env.relay_client = [&](size_t max_body) -> std::shared_ptr<http::Client> {
    return std::make_shared<RefusingRelay>(502, body, max_body);
  };
  auto got = ShardAcquirer(std::move(env)).Relay(token_, kIntent, hashes_[kLost], 16);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "HTTP 502: " + reason);
}

TEST_F(RepairTest, RebuildsFromTheOtherShardsOfTheSegment) {
  Holder holder;
  for (int s : {0, 1, 2, 4}) holder.Put(hashes_[s], shards_[s]);
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) rows.push_back(Row(s, holder.Url()));
  SetGrid(rows);
  auto got = Acquirer(false).Fetch(token_, task_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shards_[kLost]);

  // With shard 4 gone as well only three sources are readable; the failure says why of each
  // other shard: read, its holder's and the relay's refusals, or what the grid says of it.
  Holder fewer;
  for (int s : {0, 1, 2}) fewer.Put(hashes_[s], shards_[s]);
  rows.clear();
  for (int s = 0; s < 6; ++s) rows.push_back(Row(s, fewer.Url(), s != 5));
  rows[4]["miner_address"] = "cosmos1four";
  SetGrid(rows);
  got = Acquirer(false).Rebuild(token_, task_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "only 3 of 4 required source shards readable for segment 7 of intent " + kIntent +
                " (shard 0 read; shard 1 read; shard 2 read; shard 4 from cosmos1four: direct "
                "holder failed (http miner " + fewer.Url() + ": 403 Forbidden); gateway relay "
                "failed: HTTP 404: shard not found; shard 5 not committed in the shard grid)");
  // A shard index the grid does not name at all.
  rows.pop_back();
  SetGrid(rows);
  got = Acquirer(false).Rebuild(token_, task_);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("; shard 5 not in the shard grid)"), std::string::npos)
      << got.error().Text();
}

// Holders that answer busy to their first `busy` reads: a rebuild keeps the shards it read and
// asks only the failed sources again, each after its own pauses, until it has four or the
// pauses are over.
TEST_F(RepairTest, ARebuildAsksItsBusySourcesAgainKeepingWhatItRead) {
  struct Case {
    std::string name;
    int busy;  // refusals of each busy holder before it serves
    bool rebuilt;
    std::vector<std::chrono::milliseconds> waits;
  };
  using std::chrono::seconds;
  const std::vector<Case> cases = {
      {"busy once", 1, true, {seconds(2), seconds(2)}},
      {"busy twice", 2, true, {seconds(2), seconds(2), seconds(5), seconds(5)}},
      {"busy throughout", 99, false, {seconds(2), seconds(2), seconds(5), seconds(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild_waits_.clear();
    // Shards 0 and 1 on a holder that serves at once, shards 2 and 4 on holders busy at first,
    // shard 5 not committed: the rebuild needs both busy ones.
    Holder ready;
    std::vector<std::unique_ptr<Holder>> busy;
    std::vector<std::unique_ptr<std::atomic<int>>> refusals;
    std::vector<json> rows;
    for (int s = 0; s < 6; ++s) {
      if (s == 2 || s == 4) {
        refusals.push_back(std::make_unique<std::atomic<int>>(0));
        std::atomic<int>* count = refusals.back().get();
        busy.push_back(std::make_unique<Holder>([count, limit = c.busy] {
          return count->fetch_add(1) >= limit;
        }));
        busy.back()->Put(hashes_[s], shards_[s]);
        rows.push_back(Row(s, busy.back()->Url()));
      } else {
        if (s < 2) ready.Put(hashes_[s], shards_[s]);
        rows.push_back(Row(s, ready.Url(), s != 5));
      }
    }
    SetGrid(rows);
    auto got = Acquirer(false).Rebuild(token_, task_);
    EXPECT_EQ(got.has_value(), c.rebuilt) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, shards_[kLost]);
    }
    std::sort(rebuild_waits_.begin(), rebuild_waits_.end());
    EXPECT_EQ(rebuild_waits_, c.waits);
    for (size_t h = 0; h < refusals.size(); ++h) {
      EXPECT_EQ(refusals[h]->load(), std::min(c.busy, 2) + 1) << h;  // each ask counted
    }
    // Shards 0 and 1 are read once, in the first round.
    const std::vector<std::string> paths = ready.Paths();
    for (int s : {0, 1}) {
      EXPECT_EQ(std::count(paths.begin(), paths.end(), "/shards/" + hashes_[s] + ".bin"), 1);
    }
  }
}

// A holder whose every read waits until the test lets it go (or ten seconds have passed).
class HangingHolder {
 public:
  HangingHolder()
      : holder_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          ++asked_;
          cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
          return true;
        }) {}
  ~HangingHolder() { Release(); }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Released() {
    std::lock_guard<std::mutex> lock(mu_);
    return released_;
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  Holder& holder() { return holder_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int asked_ = 0;
  Holder holder_;  // last: its server thread calls the members above
};

// A source whose read hangs holds back no other source: one that answered busy is asked again
// after its pause while the hanging read goes on, and the rebuild is done without it.
TEST_F(RepairTest, ARebuildAsksAFailedSourceAgainWhileAnotherReadHangs) {
  Holder ready;
  for (int s : {0, 1, 5}) ready.Put(hashes_[s], shards_[s]);
  HangingHolder hanging;
  hanging.holder().Put(hashes_[2], shards_[2]);
  std::atomic<int> refusals{0};
  Holder busy([&] { return refusals.fetch_add(1) >= 1; });
  busy.Put(hashes_[4], shards_[4]);
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) {
    rows.push_back(Row(s, s == 2 ? hanging.holder().Url() : s == 4 ? busy.Url() : ready.Url()));
  }
  SetGrid(rows);
  auto got = Acquirer(false, [](ShardAcquireEnv& env) {
               env.slow_read = std::chrono::milliseconds(500);
             }).Rebuild(token_, task_);
  const bool hung_throughout = !hanging.Released() && hanging.Asked() == 1;
  hanging.Release();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shards_[kLost]);
  EXPECT_TRUE(hung_throughout);
  EXPECT_EQ(refusals.load(), 2);  // refused once, then read
}

// The holders this miner can dial are read first; those only the gateway's relay reaches are
// read as far as the others leave the rebuild short of four: when a read fails or has gone on
// past the slow mark, the next relayed source starts.
TEST_F(RepairTest, ARebuildReadsThroughTheRelayOnlyWhatTheDialableHoldersLeaveShort) {
  struct Case {
    const char* name;
    std::vector<int> dialable;  // the shard indices on the holder this miner can dial
    std::vector<int> held;      // what that holder serves
    int hangs;                  // a dialable index whose holder hangs, or -1
    size_t relayed_reads;       // reads asked of the gateway's relay
    size_t dialled_reads;       // reads asked of the dialable holder; SIZE_MAX: not counted
  };
  const Case cases[] = {
      {"five dialable holders: four read", {0, 1, 2, 4, 5}, {0, 1, 2, 4, 5}, -1, 0, 4},
      {"four dialable holders: no relayed read", {0, 1, 2, 4}, {0, 1, 2, 4}, -1, 0, 4},
      {"three dialable holders: one relayed read", {0, 1, 2}, {0, 1, 2}, -1, 1, 3},
      {"a dialable holder that fails: the next relayed read", {0, 1, 2}, {0, 1}, -1, 2, SIZE_MAX},
      {"a dialable holder that hangs: the next relayed read", {0, 1, 2}, {0, 1, 2}, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder;
    for (int s : c.held) holder.Put(hashes_[s], shards_[s]);
    HangingHolder hanging;
    if (c.hangs >= 0) hanging.holder().Put(hashes_[c.hangs], shards_[c.hangs]);
    std::vector<json> rows;
    net_.Edit([](FakeState& st) { st.gateway.relay_shards.clear(); });
    for (int s = 0; s < 6; ++s) {
      const bool dialable = std::count(c.dialable.begin(), c.dialable.end(), s) > 0;
      // A relayed holder's endpoint refuses at once, as one behind a NAT does.
      rows.push_back(Row(s, s == c.hangs ? hanging.holder().Url()
                            : dialable   ? holder.Url()
                                         : "http://127.0.0.1:1"));
      if (!dialable && s != kLost) Relay(s, shards_[s]);
    }
    SetGrid(rows);
    // The relay's reads of the shards only it reaches (a dialable holder's failed read also
    // asks the relay, for its own shard).
    const auto relayed = [&] {
      size_t n = 0;
      for (const auto& r : net_.Requests(fakenet::Service::kGateway)) {
        for (int s = 0; s < 6; ++s) {
          const bool dialable = std::count(c.dialable.begin(), c.dialable.end(), s) > 0;
          n += !dialable && r.target.starts_with("/shards/" + hashes_[s]);
        }
      }
      return n;
    };
    const size_t before = relayed();
    // The slow mark short only where a read hangs: reads on a loaded machine may be slow.
    auto got = Acquirer(false, [&](ShardAcquireEnv& env) {
                 env.dialable = [](std::string_view endpoint) {
                   return endpoint != "http://127.0.0.1:1";
                 };
                 if (c.hangs >= 0) env.slow_read = std::chrono::milliseconds(500);
               }).Rebuild(token_, task_);
    const bool hung_throughout = !hanging.Released();
    hanging.Release();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, shards_[kLost]);
    EXPECT_EQ(relayed() - before, c.relayed_reads);
    if (c.dialled_reads != SIZE_MAX) {
      EXPECT_EQ(holder.Paths().size(), c.dialled_reads);
    }
    if (c.hangs >= 0) {
      EXPECT_TRUE(hung_throughout);
      EXPECT_EQ(hanging.Asked(), 1);
    }
  }
}

// The miner that lost the shard (the grid still names it) is asked for its other shards of the
// segment only when the rest cannot make up four: a wiped holder has lost them too.
TEST_F(RepairTest, ARebuildAsksTheHolderThatLostTheShardLast) {
  struct Case {
    const char* name;
    std::vector<int> elsewhere;  // the shards the other holder serves
    size_t lost_holder_asked;    // requests the holder that lost the shard gets
  };
  const Case cases[] = {
      {"the others make up four: never asked", {0, 1, 2, 5}, 0},
      {"the others fall short: asked, with its retries", {0, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder other;
    for (int s : c.elsewhere) other.Put(hashes_[s], shards_[s]);
    Holder wiped;  // back empty: it serves nothing
    std::vector<json> rows;
    for (int s = 0; s < 6; ++s) {
      const bool on_wiped = s == kLost || s == 4;
      json row = Row(s, on_wiped ? wiped.Url() : other.Url());
      row["miner_address"] = on_wiped ? "cosmos1wiped" : "cosmos1other";
      rows.push_back(row);
    }
    SetGrid(rows);
    auto got = Acquirer(false).Rebuild(token_, task_);
    EXPECT_EQ(wiped.Paths().size(), c.lost_holder_asked);
    if (c.elsewhere.size() >= 4) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, shards_[kLost]);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Text().find("shard 4 from cosmos1wiped"), std::string::npos)
          << got.error().Text();
    }
  }
}

// A holder whose read was slow or failed in one rebuild is read by the next rebuilds of the same
// acquirer only when the others reached the same way cannot make up four (a holder this miner
// dials still before the gateway's relay); another acquirer knows nothing of it.
TEST_F(RepairTest, AHolderSlowForOneRebuildIsTheNextRebuildsSpare) {
  struct Case {
    const char* name;
    bool hangs;          // the holder's read hangs past the slow mark; else it is answered busy
    bool spare_relayed;  // the fifth source only the gateway's relay reaches
  };
  const Case cases[] = {
      {"a read past its slow mark", true, false},
      {"a read refused", false, false},
      {"a read refused, the other spare relayed: the slow holder still first", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder others;
    for (int s : {1, 2, 4, 5}) others.Put(hashes_[s], shards_[s]);
    HangingHolder hanging;
    std::atomic<int> refused{0};
    Holder busy([&] {
      refused.fetch_add(1);
      return false;
    });
    Holder& slow = c.hangs ? hanging.holder() : busy;
    slow.Put(hashes_[0], shards_[0]);
    const auto asked = [&] { return c.hangs ? hanging.Asked() : refused.load(); };
    std::vector<json> rows;
    net_.Edit([](FakeState& st) { st.gateway.relay_shards.clear(); });
    for (int s = 0; s < 6; ++s) {
      const bool relayed = c.spare_relayed && s == 5;
      json row = Row(s, s == 0 ? slow.Url() : relayed ? "http://127.0.0.1:1" : others.Url());
      row["miner_address"] = s == 0        ? "cosmos1slow"
                             : s == kLost  ? "cosmos1lost"
                             : relayed     ? "cosmos1relayed"
                                           : "cosmos1other";
      rows.push_back(row);
      if (relayed) Relay(s, shards_[s]);
    }
    SetGrid(rows);
    const auto edit = [](ShardAcquireEnv& env) {
      env.slow_read = std::chrono::milliseconds(300);
      env.dialable = [](std::string_view endpoint) { return endpoint != "http://127.0.0.1:1"; };
    };
    ShardAcquirer acquirer = Acquirer(false, edit);
    auto first = acquirer.Rebuild(token_, task_);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    const int after_first = asked();
    EXPECT_GE(after_first, 1);
    auto next = acquirer.Rebuild(token_, task_);
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(*next, shards_[kLost]);
    if (c.spare_relayed) {
      EXPECT_GT(asked(), after_first) << "the relay was read before a holder this miner dials";
    } else {
      EXPECT_EQ(asked(), after_first) << "the slow holder was read again beside four others";
    }
    auto fresh = Acquirer(false, edit).Rebuild(token_, task_);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
    EXPECT_GT(asked(), after_first);
    hanging.Release();
  }
}

// The gateway's relay as a NAT'd holder's reads meet it in a burst: each read waits its turn in
// the gateway's line before the shard comes. Counts the reads asked of it.
class LinedRelay final : public http::Client {
 public:
  LinedRelay(std::shared_ptr<http::Client> gateway, std::chrono::milliseconds line)
      : gateway_(std::move(gateway)), line_(line) {}
  core::Result<http::Response> Do(const http::Request& req,
                                  const http::CancelToken& cancel) override {
    asked_.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + line_;
    while (std::chrono::steady_clock::now() < until) {
      if (cancel.Done()) return core::Fail("cancelled while waiting in the line");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gateway_->Do(req, cancel);
  }
  int Asked() const { return asked_.load(); }

 private:
  std::shared_ptr<http::Client> gateway_;
  std::chrono::milliseconds line_;
  std::atomic<int> asked_{0};
};

// A relayed read that waits in the gateway's line is not slow by the mark of the holders this
// miner dials: no spare relayed read starts beside it until it has gone on past the relayed
// reads' own mark.
TEST_F(RepairTest, ARelayedReadWaitingItsTurnStartsNoSpareBeforeTheRelayedMark) {
  struct Case {
    const char* name;
    std::chrono::milliseconds slow_relayed_read;
    int relayed_reads;
  };
  const Case cases[] = {
      {"waiting past the dialable holders' mark: the two needed", std::chrono::seconds(20), 2},
      {"waiting past the relayed reads' mark: a spare beside them", std::chrono::milliseconds(400),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder;
    for (int s : {0, 1}) holder.Put(hashes_[s], shards_[s]);
    std::vector<json> rows;
    for (int s = 0; s < 6; ++s) {
      rows.push_back(Row(s, s < 2 ? holder.Url() : "http://127.0.0.1:1"));
      if (s >= 2 && s != kLost) Relay(s, shards_[s]);
    }
    SetGrid(rows);
    auto relay = std::make_shared<LinedRelay>(http_, std::chrono::milliseconds(1500));
    auto got = Acquirer(false, [&](ShardAcquireEnv& env) {
                 env.dialable = [](std::string_view endpoint) {
                   return endpoint != "http://127.0.0.1:1";
                 };
                 env.relay_client = [&](size_t) -> std::shared_ptr<http::Client> { return relay; };
                 env.slow_read = std::chrono::milliseconds(200);
                 env.slow_relayed_read = c.slow_relayed_read;
               }).Rebuild(token_, task_);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, shards_[kLost]);
    EXPECT_EQ(relay->Asked(), c.relayed_reads);
  }
}

// Whether a holder's endpoint is one the guarded client would dial: by the guard's rule, or by
// the rule given (the repair's allowance).
TEST(EndpointDialableTest, TheGuardsRuleDecides) {
  const auto allowance = encoding::ParseDialAllowance("10.20.0.0/16");
  ASSERT_TRUE(allowance.has_value());
  const auto allowing = [&](const std::optional<encoding::IpAddress>& ip) {
    return encoding::AddressBlockedExcept(ip, *allowance);
  };
  struct Case {
    const char* endpoint;
    bool guard, allowing;
  };
  const Case cases[] = {
      {"https://miner.example.org", true, true},
      {"http://8.8.8.8:8080", true, true},
      {"http://10.20.0.3:7000", false, true},
      {"http://10.21.0.3:7000", false, false},
      {"http://127.0.0.1:39000", false, false},
      {"http://[::1]:7000", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(EndpointDialable(c.endpoint, nullptr), c.guard);
    EXPECT_EQ(EndpointDialable(c.endpoint, allowing), c.allowing);
  }
}

// Each source shard on a holder of its own, none of which answers before four requests are
// waiting at once (after five seconds it refuses): fetched one after another, no shard would
// come.
TEST_F(RepairTest, ARebuildFetchesItsSourcesAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  const auto four_at_once = [&] {
    std::unique_lock<std::mutex> lock(mu);
    ++waiting;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting >= 4; });
  };
  std::vector<std::unique_ptr<Holder>> holders;
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) {
    holders.push_back(std::make_unique<Holder>(four_at_once));
    if (s != kLost) holders.back()->Put(hashes_[s], shards_[s]);
    rows.push_back(Row(s, holders.back()->Url()));
  }
  SetGrid(rows);
  auto got = Acquirer(false).Rebuild(token_, task_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, shards_[kLost]);
  EXPECT_TRUE(holders[kLost]->Paths().empty());  // the lost shard's own slot is no source
}

// A rebuild starts with the shards an earlier try kept, while the grid names them so, and
// keeps what it holds when it falls short of four.
TEST_F(RepairTest, ARebuildStartsWithTheShardsKeptAndKeepsWhatItHoldsWhenShort) {
  struct Case {
    const char* name;
    std::vector<int> kept;      // shard indices kept by an earlier try
    bool kept_hash_of_another;  // each kept under the hash of the next shard index
    int uncommitted;            // a shard index the grid names uncommitted, or -1
    std::vector<int> held;      // what the holder serves
    bool rebuilt;
    std::vector<int> asked;     // shards asked of the holder
    std::vector<int> not_asked;
    std::vector<int> kept_after;
  };
  const Case cases[] = {
      {"the kept shards are not read again", {0, 1}, false, -1, {0, 1, 2, 4}, true, {2, 4}, {0, 1},
       {}},
      {"a kept shard the grid names otherwise is read", {0}, true, -1, {0, 1, 2, 4}, true,
       {0, 1, 2, 4}, {}, {}},
      {"short of four, the shards held are kept", {0}, false, -1, {1}, false, {1, 2, 4, 5}, {0},
       {0, 1}},
      {"a kept shard no longer committed is dropped", {0}, false, 0, {1, 2, 4, 5}, true,
       {1, 2, 4, 5}, {0}, {}},
      {"short of four, a kept shard no longer committed is dropped", {0}, false, 0, {1}, false,
       {1, 2, 4, 5}, {0}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder;
    for (int s : c.held) holder.Put(hashes_[s], shards_[s]);
    std::vector<json> rows;
    for (int s = 0; s < 6; ++s) rows.push_back(Row(s, holder.Url(), s != c.uncommitted));
    SetGrid(rows);
    KeptShards kept;
    for (int s : c.kept) {
      kept.shards.push_back({s, hashes_[c.kept_hash_of_another ? s + 1 : s], shards_[s]});
    }
    auto got = Acquirer(false).Rebuild(token_, task_, nullptr, &kept);
    EXPECT_EQ(got.has_value(), c.rebuilt) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, shards_[kLost]);
    }
    const std::vector<std::string> paths = holder.Paths();
    const auto asked = [&](int s) {
      return std::count(paths.begin(), paths.end(), "/shards/" + hashes_[s] + ".bin") > 0;
    };
    for (int s : c.asked) EXPECT_TRUE(asked(s)) << s;
    for (int s : c.not_asked) EXPECT_FALSE(asked(s)) << s;
    std::vector<int> kept_after;
    for (const KeptShards::Shard& shard : kept.shards) {
      kept_after.push_back(shard.index);
      EXPECT_EQ(shard.hash, hashes_[shard.index]);
      EXPECT_EQ(shard.data, shards_[shard.index]);
    }
    std::sort(kept_after.begin(), kept_after.end());
    EXPECT_EQ(kept_after, c.kept_after);
  }
}

// The executor's tries of one claim share what their rebuilds read: a source shard read by the
// first try is not read again by the next.
TEST_F(RepairTest, AnAcquisitionsTriesReadEachSourceShardOnce) {
  std::atomic<bool> down{true};
  Holder ready;
  for (int s : {0, 1}) ready.Put(hashes_[s], shards_[s]);
  Holder late([&] { return !down.load(); });
  for (int s : {2, 4}) late.Put(hashes_[s], shards_[s]);
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) rows.push_back(Row(s, s == 2 || s == 4 ? late.Url() : ready.Url()));
  SetGrid(rows);
  on_retry_wait_ = [&] { down = false; };
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  net_.Edit([&](FakeState& s) { s.chain.repair_claim_deadline_unix = now_unix + 30; });
  auto st = Executor()->RunTask(token_, task_);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(retry_waits_.size(), 1u);
  EXPECT_EQ(ChainTask().Status, "completed");
  const std::vector<std::string> paths = ready.Paths();
  for (int s : {0, 1}) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/shards/" + hashes_[s] + ".bin"), 1) << s;
  }
  EXPECT_TRUE(Logged("repair " + task_.TaskId +
                     ": shard in hand: 4 read from holders directly, 0 through the gateway's relay"))
      << Logs();
}

TEST_F(RepairTest, TaskChecksComeBeforeAnyNetworkAccess) {
  storage::RepairTaskView t = task_;
  t.ShardSize = 16'777'217;
  auto got = Acquirer().Fetch(token_, t);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "repair task shard size 16777217 exceeds the largest legal segment (16777216)");
  EXPECT_TRUE(net_.Requests().empty());
}

TEST_F(RepairTest, TheStoredCopyIsUsedAndNeverOverwritten) {
  auto first = Acquirer().Store(shards_[kLost], task_);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto local = Acquirer().Fetch(token_, task_);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, shards_[kLost]);
  EXPECT_TRUE(net_.Requests().empty());
  EXPECT_TRUE(Acquirer().Store(shards_[kLost], task_).has_value());  // same bytes: nothing to do

  // A file of the right size with other bytes is not used, and a fetched copy may not replace it.
  core::Bytes other = shards_[kLost];
  other[5] ^= 0xff;
  { std::ofstream(StoredPath(), std::ios::binary | std::ios::trunc).write(
        reinterpret_cast<const char*>(other.data()), std::streamsize(other.size())); }
  Relay(kLost, shards_[kLost]);
  SetGrid({Row(kLost, "")});
  auto fetched = Acquirer().Fetch(token_, task_);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().Text();
  auto stored = Acquirer().Store(*fetched, task_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().Text(), "refusing to overwrite different shard " + hashes_[kLost] +
                                       " for intent " + kIntent);
  auto still = miner_->Store().ReadShard(kIntent, hashes_[kLost]);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(core::Bytes(still->begin(), still->end()), other);
}

// The chain names the task's intent in its views' "intent_" form; the shard was uploaded under
// another form, or lies in a directory an older store named after the upload's form. The
// stored copy is used, and nothing is written beside it.
TEST_F(RepairTest, TheStoredCopyIsFoundUnderAnyFormOfTheIntent) {
  storage::RepairTaskView task = task_;
  task.IntentId = "intent_" + kIntent;
  const std::string shards = miner_->shard_dir;
  for (const std::string& form : {kIntent, "0x" + kIntent, "intent_0x" + kIntent}) {
    SCOPED_TRACE(form);
    std::filesystem::remove_all(shards);
    std::filesystem::create_directories(shards + "/" + form);
    const std::string file = shards + "/" + form + "/" + hashes_[kLost] + ".bin";
    { std::ofstream(file, std::ios::binary).write(
          reinterpret_cast<const char*>(shards_[kLost].data()),
          std::streamsize(shards_[kLost].size())); }
    net_.ClearRequests();
    auto local = Acquirer().Fetch(token_, task);
    ASSERT_TRUE(local.has_value()) << local.error().Text();
    EXPECT_EQ(*local, shards_[kLost]);
    EXPECT_TRUE(net_.Requests().empty());
    ASSERT_TRUE(Acquirer().Store(*local, task).has_value());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(shards)) {
      ++entries;
    }
    EXPECT_EQ(entries, 2u) << "one directory with the one shard file";

    // Other bytes under that form are never replaced by a copy stored under the chain's form.
    core::Bytes other = shards_[kLost];
    other[7] ^= 0xff;
    auto stored = Acquirer().Store(other, task);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().Text(), "refusing to overwrite different shard " + hashes_[kLost] +
                                         " for intent " + task.IntentId);
  }
  // Uploaded by its bare digits, repaired by the chain's form: one file, read under both. (The
  // store makes an intent's directory in its own, which must be there.)
  std::filesystem::remove_all(shards);
  std::filesystem::create_directories(shards);
  ASSERT_TRUE(miner_->Store().PutShard(kIntent, hashes_[kLost], shards_[kLost]).has_value());
  ASSERT_TRUE(Acquirer().Store(shards_[kLost], task).has_value());
  EXPECT_EQ(miner_->Store().StoredShardPath(task.IntentId, hashes_[kLost]),
            miner_->Store().StoredShardPath(kIntent, hashes_[kLost]));
}

// A shard in hand says how its copies came: from holders' endpoints, through the gateway's relay
// (the holder refusing), or from the miner's own store.
TEST_F(RepairTest, TheShardInHandSaysHowItsCopiesWereRead) {
  struct Case {
    const char* name;
    std::vector<int> held;     // the shards the holder serves
    std::vector<int> relayed;  // the shards the gateway's relay serves
    bool stored;               // the lost shard already in the miner's store
    std::string said;
  };
  const Case cases[] = {
      {"a copy from the holder", {kLost}, {}, false,
       ": 1 read from holders directly, 0 through the gateway's relay"},
      {"a copy through the relay", {}, {kLost}, false,
       ": 0 read from holders directly, 1 through the gateway's relay"},
      {"a rebuild from both", {0, 1}, {2, 4}, false,
       ": 2 read from holders directly, 2 through the gateway's relay"},
      {"the miner's own copy", {}, {}, true, " from the miner's own store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(KeepLostShard(c.stored));
    Holder holder;
    for (int i : c.held) holder.Put(hashes_[i], shards_[i]);
    std::vector<json> rows;
    for (int i = 0; i < 6; ++i) rows.push_back(Row(i, holder.Url()));
    SetGrid(rows);
    net_.Edit([&](FakeState& st) {
      st.gateway.relay_shards.clear();
      st.chain.repair_tasks.at(0) = task_;
    });
    for (int i : c.relayed) Relay(i, shards_[i]);
    {
      std::lock_guard<std::mutex> lock(log_mu_);
      logs_.clear();
    }
    auto executor = Executor();
    Context ctx;
    executor->Scan(ctx);
    executor->WaitIdle();
    EXPECT_EQ(ChainTask().Status, "completed") << Logs();
    const std::string line = "repair " + task_.TaskId + ": shard in hand" + c.said + "\n";
    EXPECT_NE(Logs().find(line), std::string::npos) << Logs();
  }
}

// The whole duty: the chain's pending task, a holder that refuses the lost shard, a relay that
// has not got it, a rebuild from four shards, and a completion the storage rules accept.
TEST_F(RepairTest, RepairsALostShardEndToEnd) {
  Holder holder;
  for (int s : {0, 1, 2, 4}) holder.Put(hashes_[s], shards_[s]);
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) rows.push_back(Row(s, holder.Url()));
  SetGrid(rows);
  auto executor = Executor();
  Context ctx;
  executor->Scan(ctx);
  executor->WaitIdle();

  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": completed (tx=")) << Logs();
  const storage::RepairTaskView done = ChainTask();
  EXPECT_EQ(done.Status, "completed");
  auto stored = miner_->Store().ReadShard(kIntent, hashes_[kLost]);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(core::Bytes(stored->begin(), stored->end()), shards_[kLost]);
  const auto paths = holder.Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/shards/" + hashes_[kLost] + ".bin"),
            paths.end());
  bool relay_asked = false;
  for (const auto& r : net_.Requests(fakenet::Service::kGateway)) {
    relay_asked |= r.target.starts_with("/shards/" + hashes_[kLost]);
  }
  EXPECT_TRUE(relay_asked);

  // The completion, checked here with the storage rules against the committed shard hash.
  const auto completions = net_.Edit([](FakeState& s) { return s.chain.repair_completions; });
  ASSERT_EQ(completions.size(), 1u);
  const storage::RepairCompletion& c = completions[0].Completion;
  auto payload = core::Base64DecodeStrict(
      std::string(c.ProofLeafPayloadBase64.begin(), c.ProofLeafPayloadBase64.end()));
  ASSERT_TRUE(payload.has_value());
  std::vector<storage::Hash> path;
  for (const auto& p : c.ProofMerklePath) {
    storage::Hash h;
    ASSERT_EQ(p.size(), 32u);
    std::copy(p.begin(), p.end(), h.begin());
    path.push_back(h);
  }
  EXPECT_TRUE(storage::VerifyMerkleProof(c.ProofLeafIndex, path,
                                         storage::ShardHash(shards_[kLost]),
                                         core::Sha256(*payload)));
  EXPECT_EQ(completions[0].Signer, miner_->address);
}

TEST_F(RepairTest, ALeafSizeOf1024CannotCompleteAMultiLeafShard) {
  Holder holder;
  holder.Put(hashes_[kLost], shards_[kLost]);
  SetGrid({Row(kLost, holder.Url())});
  net_.Edit([](FakeState& s) { s.chain.repair_claim_leaf = {1024, 2}; });
  auto executor = Executor();
  auto st = executor->RunTask(token_, task_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "build completion (claim left to lapse): rebuilt shard does not match repair task "
            "commitment " + hashes_[kLost]);
  EXPECT_EQ(ChainTask().Status, "claimed");
  EXPECT_EQ(BroadcastCount(), 1u);  // the claim only
}

// A claim cannot be given back, so a shard whose sources cannot be read for the moment is
// asked for again while the claim lasts: after 1, 2, 4 and 8 s at most, each try ending the
// margin before the claim's deadline; with less time left, or a claim without a deadline, the
// claim is left to lapse at once.
TEST_F(RepairTest, AnAcquisitionThatFailsIsTriedAgainWhileTheClaimLasts) {
  std::atomic<bool> down{true};
  Holder holder([&] { return !down.load(); });
  for (int s : {0, 1, 2, 4}) holder.Put(hashes_[s], shards_[s]);
  std::vector<json> rows;
  for (int s = 0; s < 6; ++s) rows.push_back(Row(s, holder.Url()));
  SetGrid(rows);
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int64_t claim_seconds;  // from the claim to its deadline; 0: no deadline
    size_t up_after;        // waits after which the sources answer
    std::vector<milliseconds> waits;
    bool completed;
  };
  const std::vector<Case> cases = {
      {"no time for another try", 10, 1, {}, false},
      {"no claim deadline", 0, 1, {}, false},
      {"the sources stay unreadable: no time for a fifth try", 30, 99,
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)}, false},
      {"the sources stay unreadable: four tries more at most", 3600, 99,
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)}, false},
      {"the claim ends before the third wait", 16, 99, {milliseconds(1000), milliseconds(2000)},
       false},
      {"the sources answer after a wait", 30, 1, {milliseconds(1000)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    down = true;
    retry_waits_.clear();
    on_retry_wait_ = [&] { if (retry_waits_.size() >= c.up_after) down = false; };
    const int64_t now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks[0] = task_;
      s.chain.repair_claim_deadline_unix = c.claim_seconds > 0 ? now_unix + c.claim_seconds : 0;
    });
    const size_t broadcasts = BroadcastCount();
    auto st = Executor()->RunTask(token_, task_);
    EXPECT_EQ(retry_waits_, c.waits);
    if (c.completed) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(ChainTask().Status, "completed");
      EXPECT_EQ(BroadcastCount(), broadcasts + 2);  // one claim and its completion
      EXPECT_TRUE(Logged("repair " + task_.TaskId + ": acquire shard: direct copy failed (")) << Logs();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().Text().starts_with("acquire shard (claim left to lapse): "))
          << st.error().Text();
      EXPECT_EQ(ChainTask().Status, "claimed");
      EXPECT_EQ(BroadcastCount(), broadcasts + 1);  // the claim only
    }
  }
}

// A copy in hand after the claim's deadline could only be completed as obsolete: no holder is
// read for it (the miner's own copy still serves).
TEST_F(RepairTest, AnAcquisitionReadsNoHolderOnceTheClaimHasEnded) {
  struct Case {
    const char* name;
    int64_t claim_seconds;  // from the claim to its deadline; 0: no deadline
    bool stored;            // the miner holds the shard already
    size_t reads;           // of the holder
    bool completed;
  };
  const Case cases[] = {
      {"the deadline passed", -5, false, 0, false},
      {"a few seconds left", 5, false, 1, true},
      {"time for a copy and tries again", 30, false, 1, true},
      {"no claim deadline", 0, false, 1, true},
      {"the miner's own copy", -5, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(KeepLostShard(c.stored));
    Holder holder;
    holder.Put(hashes_[kLost], shards_[kLost]);
    SetGrid({Row(kLost, holder.Url())});
    const int64_t now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    net_.Edit([&](FakeState& st) {
      st.chain.repair_tasks[0] = task_;
      st.chain.repair_claim_deadline_unix = c.claim_seconds != 0 ? now_unix + c.claim_seconds : 0;
    });
    const size_t broadcasts = BroadcastCount();
    auto st = Executor()->RunTask(token_, task_);
    EXPECT_EQ(holder.Paths().size(), c.reads);
    if (c.completed) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(BroadcastCount(), broadcasts + 2);  // the claim and its completion
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().Text().starts_with("acquire shard (claim left to lapse): "))
          << st.error().Text();
      EXPECT_EQ(BroadcastCount(), broadcasts + 1);  // the claim only
    }
  }
}

TEST_F(RepairTest, AnotherAssigneeLeavesTheClaimUnconfirmed) {
  // The chain answers the claim but the task reads back with another assignee.
  net_.Edit([](FakeState& s) {
    s.gateway.broadcast_script.push_back({{"code", 0}});
    s.chain.repair_tasks[0].Status = "claimed";
    s.chain.repair_tasks[0].Assignee = "cosmos1someoneelse";
  });
  auto st = Executor()->RunTask(token_, task_);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("re-read task after claim (tx=")) << st.error().Text();
  EXPECT_TRUE(st.error().Text().ends_with("; abandoning the claim"));
  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": claim not confirmed after 3 re-reads (tx="))
      << Logs();
  EXPECT_TRUE(net_.Edit([](FakeState& s) { return s.gateway.shard_grids.empty(); }));
}

TEST_F(RepairTest, ARefusedClaimCoolsTheTaskDownForTenMinutes) {
  net_.Edit([](FakeState& s) {
    s.gateway.broadcast_script.push_back({{"code", 5}, {"log", "insufficient funds"}});
  });
  auto executor = Executor();
  Context ctx;
  executor->Scan(ctx);
  executor->WaitIdle();
  EXPECT_EQ(BroadcastCount(), 1u) << Logs();
  EXPECT_TRUE(Logged("repair " + task_.TaskId +
                     ": chain refused the claim (code=5); cooling down for 10m0s"))
      << Logs();

  now_ += std::chrono::minutes(10) - std::chrono::seconds(1);  // still cooling down
  executor->Scan(ctx);
  executor->WaitIdle();
  EXPECT_EQ(BroadcastCount(), 1u);

  now_ += std::chrono::seconds(1);  // the cool-down's end
  executor->Scan(ctx);
  executor->WaitIdle();
  EXPECT_GT(BroadcastCount(), 1u);
}

// The chain takes the claim into a block (the account's sequence moves on) but the task still
// reads pending: the block refused the claim. The same claim would meet the same refusal, so
// the task cools down as after a refused broadcast.
TEST_F(RepairTest, AClaimTheBlockRefusedCoolsTheTaskDown) {
  const std::string address = tx_->Address();
  net_.Edit([](FakeState& s) { s.gateway.broadcast_script.push_back({{"code", 0}}); });
  // The client's first wait for inclusion: the block runs, the sequence moves on.
  on_tx_wait_ = [this, address] {
    net_.Edit([&](FakeState& s) { s.gateway.accounts[address]["nonce"] = "1"; });
  };
  auto executor = Executor();
  Context ctx;
  executor->Scan(ctx);
  executor->WaitIdle();
  EXPECT_EQ(BroadcastCount(), 1u) << Logs();
  EXPECT_EQ(ChainTask().Status, "pending");
  EXPECT_TRUE(Logged("repair " + task_.TaskId +
                     ": the claim did not take in its block; cooling down for 10m0s"))
      << Logs();
  now_ += std::chrono::minutes(10) - std::chrono::seconds(1);
  executor->Scan(ctx);
  executor->WaitIdle();
  EXPECT_EQ(BroadcastCount(), 1u);
}

// The claim goes into a block, but another miner's claim came first: the race is nobody's
// fault, so the task does not cool down and is claimed again as soon as that claim lapses.
TEST_F(RepairTest, AClaimThatLostARaceIsTriedAgainWhenTheWinnersLapses) {
  const std::string address = tx_->Address();
  net_.Edit([](FakeState& s) { s.gateway.broadcast_script.push_back({{"code", 0}}); });
  on_tx_wait_ = [this, address] {
    net_.Edit([&](FakeState& s) {
      s.gateway.accounts[address]["nonce"] = "1";
      s.chain.repair_tasks[0].Status = "claimed";
      s.chain.repair_tasks[0].Assignee = "cosmos1winner";
    });
  };
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
  on_tx_wait_ = nullptr;
  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": cosmos1winner took the task first")) << Logs();
  EXPECT_FALSE(Logged("repair " + task_.TaskId + ": the claim did not take")) << Logs();

  // The winner's claim lapses: the task is open again, and taken at the next scan.
  net_.Edit([](FakeState& s) { s.chain.repair_tasks[0].Status = "pending"; });
  now_ += std::chrono::seconds(3);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 2u) << Logs();
}

// Two miners could take the task, and the other one ranks first for it: this miner leaves the
// task to it for one turn, then claims it.
TEST_F(RepairTest, AMinerRankedSecondWaitsOneTurn) {
  const std::string other = AddMinerRankedFirst();
  auto executor = Executor();
  Context ctx;
  now_ += kRepairTurnStep - std::chrono::seconds(1);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

// A task that becomes claimable long after it opened (funded late, or back from a claim that
// lapsed): the second miner's turn counts from when it saw the task claimable, not from the
// opening, or every miner's turn would have come and all would claim at once.
TEST_F(RepairTest, ATaskClaimableLateWaitsForItsTurnsFromThen) {
  struct Case {
    const char* name;
    std::function<void(storage::RepairTaskView&)> before, after;
  } cases[] = {
      {"funded late", [](auto& t) { t.Reward = core::BigInt(0); },
       [](auto& t) { t.Reward = core::BigInt(10); }},
      {"back from a lapsed claim",
       [](auto& t) {
         t.Status = "claimed";
         t.Assignee = "cosmos1lapsed";
       },
       [](auto& t) { t.Status = "pending"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddMinerRankedFirst();
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks[0] = task_;
      s.chain.repair_tasks[0].CreatedAtUnix =
          std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
      c.before(s.chain.repair_tasks[0]);
    });
    auto executor = Executor();
    Context ctx;
    const size_t start = BroadcastCount();
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start) << Logs();
    now_ += std::chrono::seconds(30);
    net_.Edit([&](FakeState& s) { c.after(s.chain.repair_tasks[0]); });
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start) << Logs();
    now_ += kRepairTurnStep - std::chrono::seconds(1);
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start) << Logs();
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start + 1) << Logs();
    EXPECT_EQ(ChainTask().Status, "claimed");
  }
}

// The segment's receipts: a miner holding as many of its other slots as any holder, or the
// task's slot itself, would be refused the shard in the block (and cool the task down): it
// leaves the task to every other miner, and a miner ranked after it does not wait for it.
TEST_F(RepairTest, AMinerHoldingItsShareOfTheSegmentLeavesTheTaskToTheOthers) {
  struct Slot {
    int segment, shard;
    const char* who;  // "own", "other" or an address
  };
  struct Case {
    const char* name;
    size_t own_rank;  // in the order of the two miners alone
    std::vector<Slot> slots;
    size_t at_once, a_step_later;  // broadcasts
  } cases[] = {
      {"no receipts", 1, {}, 0, 1},
      {"the first holds its share: this one is first",
       1, {{kSegment, 0, "other"}, {kSegment, 1, "other"}, {kSegment, 2, "cosmos1b"},
           {kSegment, 4, "cosmos1b"}}, 1, 1},
      {"this one holds its share: after the other",
       0, {{kSegment, 0, "own"}, {kSegment, 1, "own"}, {kSegment, 2, "other"}}, 0, 1},
      {"this one holds the task's slot: after the other", 0, {{kSegment, kLost, "own"}}, 0, 1},
      {"this one holds fewer than the most loaded: first",
       0, {{kSegment, 0, "own"}, {kSegment, 1, "cosmos1b"}, {kSegment, 2, "cosmos1b"}}, 1, 1},
      {"another segment's slots do not count",
       0, {{kSegment + 1, 0, "own"}, {kSegment + 1, 1, "own"}, {kSegment, 2, "other"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = AddMinerRankedFirst(c.own_rank);
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks[0] = task_;
      s.chain.repair_tasks[0].CreatedAtUnix =
          std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
      std::vector<storage::MinerReceipt> receipts;
      for (const Slot& slot : c.slots) {
        storage::MinerReceipt r;
        r.SegmentIndex = slot.segment;
        r.ShardIndex = slot.shard;
        r.MinerAddress = std::string_view(slot.who) == "own"     ? tx_->Address()
                         : std::string_view(slot.who) == "other" ? other
                                                                 : slot.who;
        receipts.push_back(r);
      }
      s.chain.receipts[kIntent] = receipts;
    });
    auto executor = Executor();
    Context ctx;
    const size_t start = BroadcastCount();
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start + c.at_once) << Logs();
    now_ += kRepairTurnStep;
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start + c.a_step_later) << Logs();
  }
}

// A node that fails the receipts read: the turns go as if no miner held the segment, and the
// scan asks no more of them.
TEST_F(RepairTest, AFailedReceiptsReadLeavesTheTurnsWithoutTheHolders) {
  const std::string other = AddMinerRankedFirst();
  net_.Edit([&](FakeState& s) {
    storage::MinerReceipt r;
    r.SegmentIndex = kSegment;
    r.ShardIndex = kLost;
    r.MinerAddress = other;  // the first could not take it
    s.chain.receipts[kIntent] = {r};
    storage::RepairTaskView second = s.chain.repair_tasks[0];
    second.TaskId = "repair_" + kIntent + ":" + std::to_string(kSegment) + ":0";
    second.ShardIndex = 0;
    s.chain.repair_tasks.push_back(second);
  });
  net_.Inject(fakenet::Service::kChainRpc, "/zelk.storage.Query/Receipts",
              {.abci_failure = fakenet::AbciFailureFault{}});
  const auto receipt_reads = [&] {
    size_t n = 0;
    for (const auto& q : net_.Requests(fakenet::Service::kChainRpc)) {
      n += q.body.find("/zelk.storage.Query/Receipts") != std::string::npos;
    }
    return n;
  };
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_EQ(receipt_reads(), 1u);
  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": read the intent's receipts: ") ||
              Logged("repair repair_" + kIntent + ":" + std::to_string(kSegment) +
                     ":0: read the intent's receipts: "))
      << Logs();
  // The node answers again: once the back-off after the failed read has passed, the segment's
  // only holder goes after this miner, which claims at once (one task: one worker at a time),
  // before the other miner's turn is over.
  net_.ClearFaults();
  now_ += kRepairTasksRetry;
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  net_.Edit([&](FakeState& s) {
    for (auto& t : s.chain.repair_tasks) t.CreatedAtUnix = now_unix;
  });
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

// A miner the chain has not heard from for two announcements is likely down: the one ranked
// after it does not wait for it, and it keeps its turn after those heard from.
TEST_F(RepairTest, AMinerNotHeardFromLatelyGoesAfterTheOthers) {
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  const int64_t quiet = now_unix - kRepairPeerQuietAfter.count() - 1;
  struct Case {
    const char* name;
    int64_t other_announced, own_announced;
    size_t at_once;  // broadcasts
  } cases[] = {
      {"both heard from: second", now_unix - 60, now_unix - 60, 0},
      {"the first quiet: first", quiet, now_unix - 60, 1},
      {"both quiet: second", quiet, quiet, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = AddMinerRankedFirst();
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks[0] = task_;
      s.chain.repair_tasks[0].CreatedAtUnix = now_unix;
      s.chain.miners[other].LastAnnouncedAtUnix = c.other_announced;
      s.chain.miners[tx_->Address()].LastAnnouncedAtUnix = c.own_announced;
    });
    auto executor = Executor();
    Context ctx;
    const size_t start = BroadcastCount();
    EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), start + c.at_once) << Logs();
  }
}

// A miner that has failed a proof could not take the task: this one is first at once.
TEST_F(RepairTest, AFailingMinerHoldsNoTurn) {
  const std::string other = AddMinerRankedFirst();
  net_.Edit([&](FakeState& s) { s.chain.miners[other].ConsecutiveFailures = 1; });
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

// A miner that has never read the registry knows no turns: it does not take itself for the
// first (every miner whose read failed would claim at once), and claims only a task left open
// while any miner of a small network had its turn.
TEST_F(RepairTest, AMinerThatCannotReadTheRegistryIsNeverFirst) {
  AddMinerRankedFirst();
  net_.Inject(fakenet::Service::kChainRpc, "/zelk.storage.Query/Miners",
              {.abci_failure = fakenet::AbciFailureFault{}});
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_TRUE(Logged("repair: read registered miners: ")) << Logs();
  EXPECT_NE(Logs().find("(no turns known: only tasks open for 1m0s taken this round)"),
            std::string::npos)
      << Logs();
  now_ += kRepairTurnsUnknownWait - std::chrono::seconds(1);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

// While no registry read has worked, the registry is asked again after a wait that doubles
// from the last attempt, not at every scan (each loads a node already failing to answer); the
// first read that works gives the turns.
TEST_F(RepairTest, AMinerThatNeverReadTheRegistryAsksAgainBackingOff) {
  AddMinerRankedFirst();
  net_.Inject(fakenet::Service::kChainRpc, std::string(kMinersPath),
              {.abci_failure = fakenet::AbciFailureFault{}});
  auto executor = Executor();
  Context ctx;
  const auto start = now_;
  // A scan every 3 s for most of the minute a task waits for a miner that knows no turns: 5,
  // 10 and 20 s after the attempt before, at the next scan (then 30 s).
  EXPECT_EQ(ReadSeconds(*executor, ctx, kMinersPath, 20), (std::vector<int64_t>{0, 6, 18, 39}));

  // The node answers again; a task opens: the read 30 s after the last gives the turns, in
  // which this miner is second.
  net_.ClearFaults();
  now_ = start + std::chrono::seconds(69);
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  net_.Edit([&](FakeState& s) { s.chain.repair_tasks[0].CreatedAtUnix = now_unix; });
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_EQ(Reads(kMinersPath), 5u);
  now_ += kRepairTurnStep;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
  EXPECT_EQ(Reads(kMinersPath), 5u);
}

// While a read of the scans fails (the pending tasks, the miner's own record, the parameters,
// an intent's receipts), a scan every 3 s asks again only 5, 10, 20, then 30 s after the failed
// read before; a read that works ends the waits.
TEST_F(RepairTest, AMinerThatCannotReadThePendingTasksAsksAgainBackingOff) {
  for (std::string_view path : {kRepairTasksPath, kMinerViewPath, kStorageParamsPath,
                                kReceiptsPath}) {
    SCOPED_TRACE(path);
    AddMinerRankedFirst();
    // The task's turn for this miner does not come while the test runs.
    const int64_t later =
        std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count() + 3600;
    net_.Edit([&](FakeState& s) { s.chain.repair_tasks[0].CreatedAtUnix = later; });
    net_.Inject(fakenet::Service::kChainRpc, std::string(path),
                {.abci_failure = fakenet::AbciFailureFault{}});
    auto executor = Executor();
    Context ctx;
    EXPECT_EQ(ReadSeconds(*executor, ctx, path, 30), (std::vector<int64_t>{0, 6, 18, 39, 69}));

    // The node answers again: the next read works, and the scans after it read the pending
    // tasks at every scan.
    net_.ClearFaults();
    now_ += std::chrono::seconds(9);
    const size_t before = Reads(path), tasks_before = Reads(kRepairTasksPath);
    ScanAndCountBroadcasts(*executor, ctx);
    EXPECT_EQ(Reads(path), before + 1) << Logs();
    now_ += std::chrono::seconds(3);
    ScanAndCountBroadcasts(*executor, ctx);
    EXPECT_EQ(Reads(kRepairTasksPath), tasks_before + 2) << Logs();
  }
}

// A claim that fails without the chain's refusal (its broadcast answered 503 throughout; taken
// by the gateway but not seen taken, the node failing the task's re-reads or its block not yet
// run) holds the next claims back: a scan every 3 s claims again only 5, 10, 20, then 30 s after
// the failed one.
TEST_F(RepairTest, AClaimThatFailsForTheMomentHoldsTheNextClaimsBackBackingOff) {
  struct Case {
    const char* name;
    std::optional<std::pair<fakenet::Service, std::string>> route;
    fakenet::Fault fault;
  };
  const Case cases[] = {
      {"broadcast answered 503",
       std::pair{fakenet::Service::kGateway, std::string("POST /tx/broadcast")},
       {.http_status = 503, .body = "service unavailable"}},
      {"task re-reads failing",
       std::pair{fakenet::Service::kChainRpc, std::string(kRepairTaskPath)},
       {.abci_failure = fakenet::AbciFailureFault{}}},
      {"claim not in a block yet", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.ClearFaults();
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks.at(0) = task_;
      // The gateway takes each claim, which no block runs while the test lasts.
      s.gateway.broadcast_script.assign(200, {{"code", 0}});
    });
    if (c.route) net_.Inject(c.route->first, c.route->second, c.fault);
    auto executor = Executor();
    Context ctx;
    const auto start = now_;
    std::vector<int64_t> claimed_at;
    for (int scan = 0; scan < 30; ++scan) {
      const size_t before = BroadcastRequests();
      executor->Scan(ctx);
      executor->WaitIdle();
      if (BroadcastRequests() > before) {
        claimed_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(now_ - start).count());
      }
      now_ += std::chrono::seconds(3);
    }
    EXPECT_EQ(claimed_at, (std::vector<int64_t>{0, 6, 18, 39, 69})) << Logs();
    EXPECT_TRUE(Logged("repair: no new claim for 30s: the last one failed without the chain's "
                       "refusal"))
        << Logs();
    EXPECT_TRUE(net_.Edit([](FakeState& s) { return s.gateway.shard_grids.empty(); }));
  }
}

// The registry is read once in a while, not at every scan; a read that fails leaves the turns
// to the miners of the last one that succeeded.
TEST_F(RepairTest, TheTurnsGoByTheLastRegistryReadWhenAReadFails) {
  AddMinerRankedFirst();
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_EQ(RegistryReads(), 1u);

  // Later, a task opens while the registry cannot be read: this miner is still second for it.
  net_.Inject(fakenet::Service::kChainRpc, "/zelk.storage.Query/Miners",
              {.abci_failure = fakenet::AbciFailureFault{}});
  now_ += kRepairPeersKept;
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  net_.Edit([&](FakeState& s) { s.chain.repair_tasks[0].CreatedAtUnix = now_unix; });
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_EQ(RegistryReads(), 2u);
  EXPECT_NE(Logs().find("(turns from the 2 miners of the last read this round)"),
            std::string::npos)
      << Logs();
  now_ += kRepairTurnStep;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

// A registry larger than a scan reads: the turns go among the miners read, which every miner
// reads alike, so the one ranked first among them still comes first.
TEST_F(RepairTest, ARegistryLargerThanAScanReadsGivesTheTurnsAmongThoseRead) {
  AddMinerRankedFirst();
  net_.Edit([](FakeState& s) {
    for (int i = 0; i < static_cast<int>(kRepairPeerPageLimit * kRepairPeerPages); ++i) {
      storage::MinerView v;
      v.MinerAddress = "cosmos1zz" + std::to_string(1000 + i);
      v.Status = "inactive";
      s.chain.miners[v.MinerAddress] = v;
    }
  });
  auto executor = Executor();
  Context ctx;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 0u) << Logs();
  EXPECT_TRUE(Logged("repair: more than 1000 registered miners (turns among those read)")) << Logs();
  now_ += kRepairTurnStep;
  EXPECT_EQ(ScanAndCountBroadcasts(*executor, ctx), 1u) << Logs();
}

TEST_F(RepairTest, AScanReadsAtMost5000Tasks) {
  net_.Edit([](FakeState& s) {
    s.chain.repair_tasks.clear();
    for (int i = 0; i < 5200; ++i) {
      storage::RepairTaskView t;
      t.TaskId = "repair_" + std::to_string(i);
      t.Status = "pending";
      s.chain.repair_tasks.push_back(t);
    }
  });
  auto tasks = Executor()->FetchCandidates(token_);
  ASSERT_TRUE(tasks.has_value()) << tasks.error().Text();
  EXPECT_EQ(tasks->size(), 5000u);
  EXPECT_EQ(tasks->back().TaskId, "repair_4999");
  EXPECT_EQ(net_.Requests(fakenet::Service::kChainRpc).size(), 25u);
  EXPECT_TRUE(Logged("repair: node truncated the task scan at offset 4800; the rest wait for "
                     "the next poll"));
}

// One slot, two tasks: the later one waits for the first worker, whose end wakes the loop long
// before its next tick.
TEST_F(RepairTest, AFinishedWorkerWakesTheLoop) {
  Holder holder;
  holder.Put(hashes_[kLost], shards_[kLost]);
  // The holder serves both segments' slot, so neither task depends on the order of the scan
  // (a miner scans from its own place, not from the first task).
  json next = Row(kLost, holder.Url());
  next["segment_id"] = kSegment + 1;
  SetGrid({Row(kLost, holder.Url()), next});
  storage::RepairTaskView second = task_;
  second.SegmentIndex = kSegment + 1;
  second.TaskId = "repair_" + kIntent + ":" + std::to_string(kSegment + 1) + ":3";
  net_.Edit([&](FakeState& s) { s.chain.repair_tasks.push_back(second); });
  RepairSettings s;
  s.interval = std::chrono::hours(1);
  s.concurrency = 0;  // one worker
  auto executor = Executor(s);
  EXPECT_EQ(executor->Settings().concurrency, 1);
  Context ctx;
  std::thread loop([&] { executor->Loop(ctx); });
  // The chain marks a task completed before its worker reads the outcome and logs it, so the
  // wait is for the workers' own lines, not for the chain's state.
  const auto both_logged = [&] {
    return Logged("repair " + task_.TaskId + ": completed (tx=") &&
           Logged("repair " + second.TaskId + ": completed (tx=");
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up && !both_logged()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  loop.join();
  EXPECT_TRUE(Logged("repair: enabled interval=1h0m0s concurrency=1 min_reward=0 OST "
                     "task_timeout=10m0s")) << Logs();
  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": completed (tx=")) << Logs();
  EXPECT_TRUE(Logged("repair " + second.TaskId + ": completed (tx=")) << Logs();
}

// The loop scans again once the claims' back-off has passed, long before its next tick.
TEST_F(RepairTest, TheLoopClaimsAgainOnceTheClaimsBackOffHasPassed) {
  net_.Inject(fakenet::Service::kGateway, "POST /tx/broadcast",
              {.http_status = 503, .body = "service unavailable"});
  std::atomic<int64_t> seconds{0};
  const auto start = now_;
  loop_clock_ = [&] { return start + std::chrono::seconds(seconds.load()); };
  RepairSettings s;
  s.interval = std::chrono::hours(1);
  auto executor = Executor(s);
  Context ctx;
  std::thread loop([&] { executor->Loop(ctx); });
  const auto wait_for = [&](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  const bool first = wait_for([&] {
    return Logged("repair: no new claim for 5s: the last one failed without the chain's refusal");
  });
  const size_t after_first = BroadcastRequests();
  // The back-off's 5 s pass on the executor's clock: the loop claims again without a tick.
  seconds = 5;
  const bool second = wait_for([&] {
    return Logged("repair: no new claim for 10s: the last one failed without the chain's refusal");
  });
  ctx.Cancel();
  loop.join();
  loop_clock_ = nullptr;
  EXPECT_TRUE(first) << Logs();
  EXPECT_TRUE(second) << Logs();
  EXPECT_GT(BroadcastRequests(), after_first);
}

TEST_F(RepairTest, TheOutcomeIsTheChainsWord) {
  auto executor = Executor();
  auto set = [&](std::string status, std::string reason) {
    net_.Edit([&](FakeState& s) {
      s.chain.repair_tasks[0].Status = status;
      s.chain.repair_tasks[0].Reason = reason;
    });
  };
  set("pending", "missing_shard");
  auto st = executor->InspectOutcome(token_, "TX1", task_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "complete returned success but the chain RELEASED the claim "
                               "(tx=TX1): task back to pending, not paid");
  set("expired", "missing_shard");
  st = executor->InspectOutcome(token_, "TX1", task_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "complete submitted (tx=TX1) but the task is \"expired\"; not a paid completion");

  // A drained slot that another miner holds closes the task without a payout.
  set("completed", "miner_drain");
  storage::RepairTaskView drain = task_;
  drain.Reason = "miner_drain";
  net_.Edit([&](FakeState& s) {
    storage::MinerReceipt r;
    r.SegmentIndex = kSegment;
    r.ShardIndex = kLost;
    r.MinerAddress = "cosmos1holder";
    s.chain.receipts[kIntent] = {r};
  });
  EXPECT_TRUE(executor->InspectOutcome(token_, "TX2", drain).has_value());
  EXPECT_TRUE(Logged("repair " + task_.TaskId + ": closed OBSOLETE (tx=TX2): slot 7/3 of intent " +
                     kIntent + " is held by \"cosmos1holder\", not this miner; no payout"))
      << Logs();
}

TEST_F(RepairTest, TheLoopStaysOffWithoutItsClients) {
  RepairSettings off;
  off.enabled = false;
  Context ctx;
  Executor(off)->Loop(ctx);
  RepairExecutorEnv env;
  env.log = [this](std::string_view l) { Log(l); };
  RepairExecutor(env, Acquirer(), {}).Loop(ctx);
  env.chain = chain_.get();
  RepairExecutor(env, Acquirer(), {}).Loop(ctx);
  EXPECT_EQ(Logs(),
            "repair: disabled by -repair=false\n"
            "repair: -chain-rpc is required to read repair tasks from consensus; executor stays "
            "off\n"
            "repair: no tx client configured; executor stays off\n");
  EXPECT_TRUE(net_.Requests().empty());
}

}  // namespace
}  // namespace zelk::miner
