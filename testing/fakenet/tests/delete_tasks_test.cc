// The miner's deletion duty against the fake gateway's delete-task board and the fake chain
// node, in process: paging, rows checked against their ids and the chain, drain hand-overs,
// MsgCompleteDelete as the fake receives it, the cleanup-only passes and the regular duty with
// its staging sweep. The clock and every wait are the test's.
#include "cmd/zelk-miner/duties/delete/delete_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/duties/delete/cleanup_only.h"
#include "cmd/zelk-miner/duties/delete/delete_task_id.h"
#include "platform/core/hex.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/tests/miner_duty_fixture.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::miner {
namespace {

using fakenet::FakeState;
using nlohmann::json;
using std::chrono::seconds;

// A delete task, its board row and the shard file it names.
struct Task {
  std::string id, intent, hash;
  int32_t segment = 0, shard = 0;
  json row;
};

// The id and the row are built from the same values, so they agree until a test edits the row. A
// seed fills a whole hash: intent_seed 0xa1 gives "intent_" followed by a1 repeated to the hash's
// length. Different seeds therefore give tasks that share neither intent nor shard.
Task MakeTask(uint8_t intent_seed, uint8_t shard_seed, uint16_t segment, uint8_t shard,
              uint8_t reason = storage::kDeleteReasonIntentPurge, uint64_t generation = 1) {
  storage::Hash intent{}, hash{};
  intent.fill(intent_seed);
  hash.fill(shard_seed);
  Task t;
  t.id = storage::FormatDeleteTaskID(segment, shard, 9, reason, generation, intent, hash);
  t.intent = "intent_" + core::HexEncode(intent);
  t.hash = core::HexEncode(hash);
  t.segment = segment;
  t.shard = shard;
  t.row = {{"task_id", t.id},           {"intent_id", t.intent},
           {"shard_hash", t.hash},      {"segment_index", segment},
           {"shard_index", shard},      {"status", "pending"},
           {"reason", reason == storage::kDeleteReasonMinerDrain ? "miner_drain" : "intent_purge"}};
  return t;
}

// The board, the chain and the shard store are set separately, so a test can make them disagree.
// Time passes through Wait, which stands in for sleeping and moves the clock that the duty reads.
class DeleteTasksTest : public testing::MinerDutyTest {
 protected:
  DeleteTasks Tasks() { return DeleteTasks(*miner_, Clock(), TestWait()); }
  WaitFn TestWait() {
    return [this](const Context& c, Duration d) { return Wait(c, d); };
  }
  // Records the wait, moves the clock by it and runs the hook before it decides whether to stop.
  // With stop_after_ at 3 the first three waits succeed and the fourth reports cancellation, after
  // its hook has run. With 0 the first wait is cancelled, and with -1 none is.
  core::Status Wait(const Context&, Duration d) {
    waits_.push_back(d);
    now_ += d;
    if (on_wait_) on_wait_(waits_.size());
    if (stop_after_ >= 0 && waits_.size() > static_cast<size_t>(stop_after_)) {
      return core::Fail(Context::CanceledError());
    }
    return {};
  }

  // The three bytes do not hash to t.hash; the tests need just a file under that name. The
  // function returns nothing because ASSERT needs a void function.
  void Store(const Task& t) {
    ASSERT_TRUE(miner_->Store().PutShard(t.intent, t.hash, core::Bytes{1, 2, 3}).has_value());
  }
  // Looks under the path for t.intent as it is written, so a flat file or a directory named by
  // another form of the intent is not seen here.
  bool Held(const Task& t) {
    return std::filesystem::exists(miner_->Store().ShardPath(t.intent, t.hash));
  }
  // Replaces all rows of this status and leaves the other statuses alone. An empty list clears the
  // status.
  void Board(const std::string& status, std::vector<json> rows) {
    net_.Edit([&](FakeState& s) { s.gateway.delete_tasks[status] = std::move(rows); });
  }
  // Adds a row to the chain's list under this miner's address and does not touch the board. A
  // second call for the same task adds a second row.
  void OnChain(const Task& t, const std::string& status) {
    storage::DeleteTaskView v;
    v.TaskId = t.id;
    v.MinerAddress = tx_->Address();
    v.Status = status;
    net_.Edit([&](FakeState& s) { s.chain.delete_tasks.push_back(v); });
  }
  // Overwrites the intent, so a later call is how a test moves it to another status or deadline.
  void ChainIntent(const Task& t, const std::string& status, int64_t deadline) {
    storage::IntentView v;
    v.IntentId = t.intent;
    v.Status = status;
    v.DeadlineUnix = deadline;
    net_.Edit([&](FakeState& s) { s.chain.intents[t.intent] = v; });
  }
  // The hash is taken as text, which lets a test write it in another spelling than the task does.
  void Receipt(const Task& t, const std::string& miner, std::string hash, int32_t segment,
               int32_t shard) {
    storage::MinerReceipt r;
    r.MinerAddress = miner;
    r.ShardHash = std::move(hash);
    r.SegmentIndex = segment;
    r.ShardIndex = shard;
    net_.Edit([&](FakeState& s) { s.chain.receipts[t.intent].push_back(r); });
  }
  int64_t NowUnix() const {
    return std::chrono::duration_cast<seconds>(now_.time_since_epoch()).count();
  }
  // The task ids of the MsgCompleteDelete messages the gateway received, as 32-byte hex.
  std::vector<std::string> Confirmed() {
    // Besides collecting the ids, this checks type, gas, fee and signer of every message sent so
    // far. The list keeps growing within a test, so a second confirmation shows up as a second
    // entry.
    std::vector<std::string> ids;
    for (const auto& m : Sent()) {
      EXPECT_EQ(m.type_url, kMsgCompleteDeleteTypeURL);
      EXPECT_EQ(m.gas_limit, kCompleteDeleteGas);
      EXPECT_EQ(m.fee_coins, 0u) << "a delete confirmation is fee-free";
      storage::MsgCompleteDelete msg;
      EXPECT_TRUE(proto::UnmarshalFresh(msg, m.value).has_value());
      EXPECT_EQ(msg.Signer, tx_->Address());
      ids.push_back(core::HexEncode(msg.TaskId));
    }
    return ids;
  }
  // The id must be well formed, since the result of the parse is used unchecked. The hex form is
  // the one that Confirmed returns.
  static std::string IdHex(const Task& t) { return core::HexEncode(*DeleteTaskIDBytes(t.id)); }
  // On failure it records the error and returns an empty listing, so a caller has to check the
  // number of rows before using one.
  DeleteTaskListing Listing(DeleteTasks& tasks, const std::string& status) {
    auto l = tasks.ListDeleteTasks(ctx_, status);
    EXPECT_TRUE(l.has_value()) << l.error().Text();
    return l ? *l : DeleteTaskListing{};
  }

  Context ctx_;
  std::vector<Duration> waits_;
  // Called with the number of waits so far, starting at 1. As wait n comes between two passes,
  // this is where a test changes the board or the chain for the next pass.
  std::function<void(size_t)> on_wait_;
  int stop_after_ = -1;
};

TEST_F(DeleteTasksTest, TheBoardIsReadPageByPage) {
  std::vector<json> rows;
  // Five rows more than a page of 1000, so the second request, at offset 1000, brings a short page
  // and ends the listing.
  for (int i = 0; i < 1005; ++i) rows.push_back({{"task_id", "delete_" + std::to_string(i)}});
  Board("pending", rows);
  DeleteTasks tasks = Tasks();
  auto got = tasks.FetchDeleteTasks(ctx_, "pending");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->size(), 1005u);
  EXPECT_EQ(got->back().task_id, "delete_1004");
  const std::string query = "/delete-tasks?status=pending&miner=" + miner_->address_hex;
  EXPECT_EQ(GatewayTargets("/delete-tasks"),
            (std::vector<std::string>{query + "&limit=1000&offset=0",
                                      query + "&limit=1000&offset=1000"}));

  // A full second page that brings only known ids ends the listing.
  rows.resize(1000);
  Board("pending", rows);
  // The key is the status and the offset of the page to replace. Offset 1000 now repeats the first
  // thousand rows, so nothing new arrives; going on to offset 2000 would make it three requests.
  net_.Edit([&](FakeState& s) { s.gateway.delete_task_pages["pending@1000"] = {{"tasks", rows}}; });
  net_.ClearRequests();
  got = tasks.FetchDeleteTasks(ctx_, "pending");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 1000u);
  EXPECT_EQ(GatewayTargets("/delete-tasks").size(), 2u);

  // Twenty pages at most.
  rows.clear();
  // 21 pages' worth of rows. The listing stops after 20 requests with 20 * 1000 rows, and the last
  // thousand stay unread without an error.
  for (int i = 0; i < 21'000; ++i) rows.push_back({{"task_id", "delete_" + std::to_string(i)}});
  // The replaced page has to go first, or offset 1000 would again bring known ids and end the
  // listing before the page limit is reached.
  net_.Edit([&](FakeState& s) { s.gateway.delete_task_pages.clear(); });
  Board("pending", rows);
  net_.ClearRequests();
  got = tasks.FetchDeleteTasks(ctx_, "pending");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 20'000u);
  EXPECT_EQ(GatewayTargets("/delete-tasks").size(), 20u);
}

TEST_F(DeleteTasksTest, UnreadableBoards) {
  DeleteTasks tasks = Tasks();
  // The fault is used up by one request, so the next fetch gets to the page set below.
  net_.Inject(fakenet::Service::kGateway, "GET /delete-tasks", {.http_status = 503, .times = 1});
  auto got = tasks.FetchDeleteTasks(ctx_, "pending");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "HTTP 503");
  net_.Edit([&](FakeState& s) {
    s.gateway.delete_task_pages["expired@0"] = {{"tasks", {{{"deadline_unix", "soon"}}}}};
  });
  // One field of the wrong type fails the page as a whole; the row is not skipped.
  got = tasks.FetchDeleteTasks(ctx_, "expired");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "json: cannot unmarshal string into Go struct field main.deleteTaskView.deadline_unix "
            "of type int64");
}

TEST_F(DeleteTasksTest, AMatchingTaskIsRemovedAndConfirmedFeeFree) {
  const Task t = MakeTask(0xa1, 0xb1, 3, 1);
  Store(t);
  Board("pending", {t.row});
  DeleteTasks tasks = Tasks();
  // The order is list, remove, confirm. The checks below follow it: the file, then its directory,
  // then the one message.
  tasks.DeleteOnce(ctx_);
  EXPECT_FALSE(Held(t));
  EXPECT_FALSE(std::filesystem::exists(miner_->Store().ShardDirFor(t.intent)))
      << "the emptied intent directory goes too";
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(t)});
  EXPECT_EQ(Logged("deleted shard " + t.hash + " for intent " + t.intent + " (task " + t.id + ")"),
            1u)
      << AllLogs();

  // A task whose file is already gone is still confirmed.
  const auto rows = ReadDeleteTaskPage(json{{"tasks", {t.row}}}.dump());
  ASSERT_TRUE(rows.has_value());
  // An empty listing is enough here, as this is a purge task and no chain node is in use.
  auto again = tasks.ProcessDeleteTask(ctx_, true, rows->front(), {});
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  // This is the state after a removal whose confirmation did not get through. Reporting it as
  // confirmed but not removed lets the task leave the board without counting a deletion twice.
  EXPECT_FALSE(again->removed);
  EXPECT_TRUE(again->confirmed);
  EXPECT_EQ(Confirmed().size(), 2u);
}

// The id is the authority and the row has to repeat it. If the row were followed instead, a task
// for shard A could remove shard B, so any disagreement is an error that touches neither file.
TEST_F(DeleteTasksTest, RowsThatDoNotMatchTheirIdsRemoveNothing) {
  // The id names shard A; each row points elsewhere, at shard B that the miner also holds.
  const Task a = MakeTask(0xa1, 0xb1, 3, 1);
  const Task b = MakeTask(0xa2, 0xb2, 3, 1);
  Store(a);
  Store(b);
  // Each case overwrites a few fields of A's row and keeps its task_id. The cid case leaves
  // shard_hash empty, so the hash has to come from shard_cid and still be compared. The slot case
  // changes just the segment, from 3 to 4.
  struct Case {
    std::string name, status;
    json changes;
  } cases[] = {
      {"other intent and shard", "pending", {{"intent_id", b.intent}, {"shard_hash", b.hash}}},
      {"other shard of the intent", "pending", {{"shard_hash", b.hash}}},
      {"the shard by its cid key", "pending", {{"shard_hash", ""}, {"shard_cid", b.hash}}},
      {"other slot", "pending", {{"segment_index", 4}}},
      {"expired row", "expired", {{"intent_id", b.intent}, {"shard_hash", b.hash}}},
  };
  DeleteTasks tasks = Tasks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json row = a.row;
    row.update(c.changes);
    row["status"] = c.status;
    const auto parsed = ReadDeleteTaskPage(json{{"tasks", {row}}}.dump());
    ASSERT_TRUE(parsed.has_value());
    // The flag is true for a pending row and false for an expired one. Expired rows are not
    // confirmed, yet they remove files and so go through the same check.
    auto r = tasks.ProcessDeleteTask(ctx_, c.status == "pending", parsed->front(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Text().find("delete task " + a.id + ": the row names intent "),
              std::string::npos)
        << r.error().Text();
    EXPECT_TRUE(Held(a));
    EXPECT_TRUE(Held(b));
  }
  // No refused row may be confirmed, since the chain would then take the shard as deleted while
  // the miner still holds it.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DeleteTasksTest, ExpiredTasksAreRemovedWithoutConfirmation) {
  const Task t = MakeTask(0xa1, 0xb1, 0, 0);
  Store(t);
  Board("expired", {t.row});
  DeleteTasks tasks = Tasks();
  // Runs a single pass, without the loop around it. The report counts one expired and one removed
  // but none completed, because completed stands for confirmations.
  const CleanupPassResult pass = CleanupPass(ctx_, tasks, [this](std::string_view l) { Log(l); });
  ASSERT_FALSE(pass.error.has_value()) << pass.error->Text();
  EXPECT_EQ(CleanupStatusLine(pass.report),
            R"(cleanup-status: {"pending":0,"completed":0,"expired":1,"removed":1,"failed":0,"left":0})");
  EXPECT_FALSE(Held(t));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Logged("removed expired shard " + t.hash + " for intent " + t.intent), 1u);
}

// The board's word is not enough once there is a chain node. A row is worked off only if the chain
// has it among this miner's tasks in the same state: one row here is absent from the chain and one
// is already completed there.
TEST_F(DeleteTasksTest, WithAChainNodeTheChainMustListTheTask) {
  UseChain();
  const Task listed = MakeTask(0xa1, 0xb1, 1, 2);
  const Task unlisted = MakeTask(0xa2, 0xb2, 1, 2);
  const Task wrong_state = MakeTask(0xa3, 0xb3, 1, 2);
  for (const Task* t : {&listed, &unlisted, &wrong_state}) Store(*t);
  OnChain(listed, "pending");
  OnChain(wrong_state, "completed");
  Board("pending", {listed.row, unlisted.row, wrong_state.row});
  DeleteTasks tasks = Tasks();
  tasks.DeleteOnce(ctx_);
  EXPECT_FALSE(Held(listed));
  EXPECT_TRUE(Held(unlisted));
  EXPECT_TRUE(Held(wrong_state));
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(listed)});
  // The id appears twice because the error already names the task and the log line puts the task
  // in front of it again.
  EXPECT_EQ(Logged("delete task " + unlisted.id + ": delete task " + unlisted.id +
                   ": not among this miner's pending tasks on the chain"),
            1u)
      << AllLogs();

  // An unreadable chain listing fails the whole poll.
  net_.Inject(fakenet::Service::kChainRpc, "/zelk.storage.Query/DeleteTasks",
              {.abci_failure = fakenet::AbciFailureFault{}, .times = 1});
  // Without the chain's list no row could be checked, so the caller gets an error and not a list
  // of unchecked rows.
  auto l = tasks.ListDeleteTasks(ctx_, "pending");
  ASSERT_FALSE(l.has_value());
  EXPECT_TRUE(l.error().Text().starts_with("chain delete tasks: ")) << l.error().Text();
}

// A drain delete is decided in steps. Without a chain node it is an error. While the intent may
// still take commits the bytes stay and nothing is sent. After that the receipts decide: the slot
// back with this miner keeps all, a sibling slot of this miner keeps the bytes but confirms, and
// otherwise the bytes go.
TEST_F(DeleteTasksTest, DrainHandOver) {
  const std::string own = tx_->Address();
  // The ages of 59 and 61 seconds sit on either side of the point where a passed deadline closes
  // commits. A deadline of 0 means there is none, so the intent stays open. The "active" cases
  // have no deadline either, so there the status alone closes commits.
  struct Case {
    std::string name;
    bool chain;
    std::string status;        // of the intent on the chain; "" = the view comes back empty
    int64_t deadline_age = 0;  // seconds behind now; < 0: deadline 0
    std::vector<std::tuple<std::string, int, int>> receipts;  // miner and slot of the hash
    bool held, confirmed;
    std::string log;  // a line that must appear; "" = none
    std::string error;
  } cases[] = {
      {"no chain node", false, "", 0, {}, true, false, "",
       ": no -chain-rpc to verify sibling receipts; refusing to delete blind"},
      {"commits open, deadline 59 s ago", true, "committing", 59, {}, true, false,
       "retrying once it finalizes", ""},
      {"commits open, no deadline", true, "pending", -1, {}, true, false,
       "retrying once it finalizes", ""},
      {"deadline 61 s ago, own sibling slot", true, "committing", 61,
       {{own, 4, 0}}, true, true, "local bytes kept for a sibling slot", ""},
      {"the task's slot another miner's, a sibling too", true, "active", -1,
       {{"cosmos1other", 3, 1}, {"cosmos1other", 4, 0}}, false, true,
       "the slot now belongs to the new holder", ""},
      // A later repair gave the slot back: its bytes are needed again, and the chain would
      // refuse the completion.
      {"the task's slot this miner's again", true, "active", -1,
       {{own, 3, 1}, {"cosmos1other", 4, 0}}, true, false, "the slot is this miner's again", ""},
      {"empty intent view", true, "", 0, {}, false, true,
       "the slot now belongs to the new holder", ""},
  };
  int seed = 0;
  std::map<std::string, size_t> log_count;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New seeds for each case, because chain rows, intents and receipts of earlier cases stay in
    // the state and must not match this task.
    const Task t = MakeTask(uint8_t(0x10 + seed), uint8_t(0x20 + seed), 3, 1,
                            storage::kDeleteReasonMinerDrain);
    ++seed;
    // A null client is how the miner runs without a chain node.
    miner_->chain_queries = c.chain ? chain_.get() : nullptr;
    Store(t);
    OnChain(t, "pending");
    // With an empty status no intent is stored, so the query has nothing to return but an empty
    // view.
    if (!c.status.empty()) ChainIntent(t, c.status, c.deadline_age < 0 ? 0 : NowUnix() - c.deadline_age);
    for (const auto& [miner, seg, shard] : c.receipts) {
      // The task's own hash, written with "0x" and in upper case.
      std::string text = t.hash;
      // The cast matters because toupper is undefined for negative char values. The receipt must
      // match although its hash is prefixed and in upper case.
      for (char& ch : text) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      Receipt(t, miner, "0x" + text, seg, shard);
    }
    Board("pending", {t.row});
    const size_t sent_before = Sent().size();
    net_.ClearRequests();
    DeleteTasks tasks = Tasks();
    // Goes through the real listing, not a parsed page, so the task is handled with what the chain
    // said about it in the same poll.
    const DeleteTaskListing listing = Listing(tasks, "pending");
    ASSERT_EQ(listing.rows.size(), 1u);
    auto r = tasks.ProcessDeleteTask(ctx_, true, listing.rows[0], listing);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "drain delete " + t.id + c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->confirmed, c.confirmed);
      // Deferred means kept and not confirmed, as at 59 seconds. Bytes kept for a sibling slot, as
      // at 61 seconds, are confirmed and so not deferred.
      EXPECT_EQ(r->deferred, c.held && !c.confirmed);
    }
    EXPECT_EQ(Held(t), c.held);
    EXPECT_EQ(Sent().size() - sent_before, c.confirmed ? 1u : 0u);
    if (!c.log.empty()) {
      // Log lines add up over the cases and two cases expect the same text, so the count has to
      // rise by one each time. The second open-commits case must see 2, which proves that it wrote
      // its own line.
      EXPECT_EQ(Logged("(task " + t.id + ")") > 0 && Logged(c.log) == ++log_count[c.log], true)
          << AllLogs();
    }
    // With no intent on the chain there is nothing to look up receipts for. The request log was
    // cleared for this case, so a receipts query found here would be its own.
    if (c.status.empty() && c.chain) {
      for (const auto& q : net_.Requests(fakenet::Service::kChainRpc)) {
        EXPECT_EQ(q.body.find("Receipts"), std::string::npos) << "receipts are not read";
      }
    }
  }
}

TEST_F(DeleteTasksTest, AKeptDrainTaskComesBackOnceItsIntentFinalizes) {
  UseChain();
  const Task t = MakeTask(0x31, 0x32, 3, 1, storage::kDeleteReasonMinerDrain);
  Store(t);
  OnChain(t, "pending");
  ChainIntent(t, "uploaded", NowUnix() + 600);
  Board("pending", {t.row});
  DeleteTasks tasks = Tasks();
  // The kept task counts as pending and left, but not as failed, which keeps waiting apart from a
  // real error.
  CleanupPassResult pass = CleanupPass(ctx_, tasks, [this](std::string_view l) { Log(l); });
  EXPECT_EQ(CleanupStatusLine(pass.report),
            R"(cleanup-status: {"pending":1,"completed":0,"expired":0,"removed":0,"failed":0,"left":1})");
  EXPECT_TRUE(Held(t));
  EXPECT_TRUE(Sent().empty()) << "the task stays pending while its bytes are kept";

  // The deadline is still ten minutes ahead, so it is the new status that ends the wait. No
  // receipt gives the slot to this miner, so the next poll removes the shard and confirms.
  ChainIntent(t, "active", NowUnix() + 600);
  tasks.DeleteOnce(ctx_);
  EXPECT_FALSE(Held(t));
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(t)});
}

// A draining miner in the cleanup-only mode: a drain task kept while its intent accepts
// commits stays pending pass after pass; that is waiting, not a stall, so the mode neither gives
// up nor finishes, and handles the task once the intent finalizes.
TEST_F(DeleteTasksTest, CleanupOnlyWaitsForAKeptDrainTask) {
  UseChain();
  const Task t = MakeTask(0x35, 0x36, 3, 1, storage::kDeleteReasonMinerDrain);
  Store(t);
  OnChain(t, "pending");
  ChainIntent(t, "uploaded", NowUnix() + 3600);
  Board("pending", {t.row});
  // Far more passes than the stall limit allows, so the run would end with an error if a kept task
  // counted as a stall.
  constexpr size_t kKeptPasses = 3 * kCleanupMaxStalledPasses;
  // Wait n follows pass n. After the last kept pass the intent becomes active, the next pass
  // completes the task, and the wait after that empties the board so the idle time can run out.
  on_wait_ = [&](size_t waits) {
    if (waits == kKeptPasses) ChainIntent(t, "active", NowUnix() + 3600);
    if (waits == kKeptPasses + 1) Board("pending", {});
  };
  DeleteTasks tasks = Tasks();
  // The deadline an hour ahead has to outlast the kept passes on the test's clock. At 2 s between
  // passes, 90 of them take 3 minutes, so the status and not the deadline ends the waiting.
  auto st = RunCleanupOnly(ctx_, *miner_, tasks, seconds(20), Clock(), TestWait());
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(Logged(R"(cleanup-status: {"pending":1,"completed":0,"expired":0,"removed":0,"failed":0,"left":1})"),
            kKeptPasses);
  EXPECT_EQ(Logged("the intent still accepts commits"), kKeptPasses);
  EXPECT_EQ(Logged(R"(cleanup-status: {"pending":1,"completed":1,"expired":0,"removed":0,"failed":0,"left":0})"),
            1u);
  // The shard of a confirmed pending task is counted under completed. The removed count is for
  // expired tasks, so it stays 0 although a file went.
  EXPECT_EQ(Logs().back(), "cleanup-done: completed=1 removed=0 failed=0");
  EXPECT_FALSE(Held(t));
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(t)});
}

TEST_F(DeleteTasksTest, FlatLegacyShardsOfTheIntentGoToo) {
  const Task t = MakeTask(0x41, 0x42, 0, 0);
  const Task other = MakeTask(0x43, 0x44, 0, 0);
  const std::string shards = miner_->shard_dir;
  for (const Task* x : {&t, &other}) {
    // Old shards lie directly in the shard directory as a .bin file and a .meta file that names
    // the intent. Both pairs name the intent of t, so for the second task the hash matches but the
    // intent does not.
    std::ofstream(shards + "/" + x->hash + ".bin") << "legacy";
    std::ofstream(shards + "/" + x->hash + ".meta") << json{{"intent_id", t.intent}}.dump();
  }
  // The other shard's metadata names the intent of `t`, not its own task's.
  json other_row = other.row;
  Board("pending", {t.row, other_row});
  DeleteTasks tasks = Tasks();
  tasks.DeleteOnce(ctx_);
  EXPECT_FALSE(std::filesystem::exists(shards + "/" + t.hash + ".bin"));
  EXPECT_FALSE(std::filesystem::exists(shards + "/" + t.hash + ".meta"));
  // A matching hash is not enough to remove a flat file: its metadata must name the task's intent
  // too.
  EXPECT_TRUE(std::filesystem::exists(shards + "/" + other.hash + ".bin"));
  // The second task is confirmed as well, since under its own intent the miner holds nothing.
  EXPECT_EQ(Confirmed().size(), 2u);
}

// The board names the intent in one form, the shard lies under another: written by the intake
// under the form its upload named, or left by an older store in a directory of that form.
TEST_F(DeleteTasksTest, TheShardGoesWhicheverFormOfTheIntentTheBoardAndTheUploadUsed) {
  const Task t = MakeTask(0x61, 0x62, 1, 4);
  // The bare digits, with the 7 characters of "intent_" cut off. The other forms are built from
  // them.
  const std::string hex = t.intent.substr(std::string_view("intent_").size());
  // The board's form and the stored form vary separately. Cases that go through the store leave
  // the choice of directory to it, while the others create the directory under exactly the name
  // given.
  struct Case {
    std::string name, board, stored;
    bool put;  // through the store; else a file of an older store's directory
  } cases[] = {
      {"upload bare, board intent_", t.intent, hex, true},
      {"upload intent_, board bare", hex, t.intent, true},
      {"older store bare, board intent_", t.intent, hex, false},
      {"older store 0x, board intent_", t.intent, "0x" + hex, false},
      {"older store intent_0x, board bare", hex, "intent_0x" + hex, false},
  };
  const std::string shards = miner_->shard_dir;
  DeleteTasks tasks = Tasks();
  size_t confirmed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    if (c.put) {
      ASSERT_TRUE(miner_->Store().PutShard(c.stored, t.hash, core::Bytes{1, 2, 3}).has_value());
      // Asks the store where the file landed, because that need not be a directory named by
      // c.stored.
      file = miner_->Store().StoredShardPath(c.stored, t.hash);
    } else {
      std::filesystem::create_directories(shards + "/" + c.stored);
      file = shards + "/" + c.stored + "/" + t.hash + ".bin";
      std::ofstream(file) << "old";
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    json row = t.row;
    row["intent_id"] = c.board;
    const auto rows = ReadDeleteTaskPage(json{{"tasks", {row}}}.dump());
    ASSERT_TRUE(rows.has_value());
    auto r = tasks.ProcessDeleteTask(ctx_, true, rows->front(), {});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_TRUE(r->removed);
    EXPECT_TRUE(r->confirmed);
    EXPECT_FALSE(std::filesystem::exists(file));
    // This also clears the ground for the next case, which uses the same task again.
    EXPECT_TRUE(std::filesystem::is_empty(shards)) << "the emptied intent directory goes too";
    EXPECT_EQ(Confirmed().size(), ++confirmed);
  }
}

TEST_F(DeleteTasksTest, AShardHeldUnderTwoFormsOfTheIntentGoesUnderBoth) {
  const Task t = MakeTask(0x71, 0x72, 0, 2);
  const std::string hex = t.intent.substr(std::string_view("intent_").size());
  const std::string shards = miner_->shard_dir;
  // The first of three copies of one shard: the store's own path, a directory named by the bare
  // digits, and a flat file. All three must go for a single confirmation.
  Store(t);
  std::filesystem::create_directories(shards + "/" + hex);
  std::ofstream(shards + "/" + hex + "/" + t.hash + ".bin") << "old";
  // The flat legacy file's metadata names the intent by its bare digits.
  std::ofstream(shards + "/" + t.hash + ".bin") << "legacy";
  std::ofstream(shards + "/" + t.hash + ".meta") << json{{"intent_id", hex}}.dump();
  Board("pending", {t.row});
  Tasks().DeleteOnce(ctx_);
  // One copy left in any place would fail here, even if the task had been confirmed.
  EXPECT_TRUE(std::filesystem::is_empty(shards)) << AllLogs();
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(t)});
}

// A confirmation the chain could not take for the moment (the gateway failing) would meet every
// task after it, each retried for a minute and a half: they wait for the next poll. A refusal
// of the task itself leaves the others to be handled.
TEST_F(DeleteTasksTest, AConfirmationTheChainCannotTakeNowLeavesTheRestForTheNextPoll) {
  // The two faults differ in what they say about the tasks after the first. A 503 would hit them
  // too, so one task is broadcast and DeleteOnce returns false. A 400 is about the one
  // transaction, so all three are tried and the poll counts as carried out.
  struct Case {
    const char* name;
    fakenet::Fault fault;
    size_t broadcast_tasks;  // tasks whose confirmation was broadcast
    bool ok;
  } cases[] = {
      {"gateway busy: the rest wait", {.http_status = 503, .body = "busy"}, 1, false},
      {"a refusal: the rest go on", {.http_status = 400, .body = "bad request"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.ClearFaults();
    net_.ClearRequests();
    std::vector<Task> ts;
    std::vector<json> rows;
    for (uint8_t i = 0; i < 3; ++i) {
      ts.push_back(MakeTask(static_cast<uint8_t>(0x61 + i), static_cast<uint8_t>(0x71 + i), 2, i));
      Store(ts.back());
      rows.push_back(ts.back().row);
    }
    Board("pending", rows);
    // No limit on uses, so retries of the same transaction meet the same answer.
    net_.Inject(fakenet::Service::kGateway, "POST /tx/broadcast", c.fault);
    const size_t left_lines = Logged("task(s) left for the next poll");
    DeleteTasks tasks = Tasks();
    EXPECT_EQ(tasks.DeleteOnce(ctx_), c.ok) << AllLogs();
    // A set, because a retry sends the same body again. Its size is the number of tasks broadcast,
    // not the number of requests.
    std::set<std::string> bodies;
    for (const auto& r : net_.Requests(fakenet::Service::kGateway)) {
      if (r.target == "/tx/broadcast") bodies.insert(r.body);
    }
    // Each task's transaction is sent again as it is while its fate is unknown.
    EXPECT_EQ(bodies.size(), c.broadcast_tasks) << AllLogs();
    EXPECT_EQ(Logged("task(s) left for the next poll") - left_lines, c.ok ? 0u : 1u) << AllLogs();
  }
}

TEST_F(DeleteTasksTest, AFailedConfirmationLeavesTheTaskForTheNextPoll) {
  const Task t = MakeTask(0x51, 0x52, 2, 2);
  Store(t);
  Board("pending", {t.row});
  // The gateway answers the request, but the answer carries a non-zero code, so the transaction
  // counts as refused.
  net_.Edit([](FakeState& s) { s.gateway.broadcast_answer = {{"code", 13}, {"log", "nope"}}; });
  DeleteTasks tasks = Tasks();
  tasks.DeleteOnce(ctx_);
  // The file goes before the confirmation, so a refused confirmation does not bring it back. The
  // task is what remains to be done.
  EXPECT_FALSE(Held(t));
  EXPECT_EQ(Logged("delete task " + t.id + ": confirm: "), 1u) << AllLogs();
  net_.Edit([](FakeState& s) { s.gateway.broadcast_answer = json::object(); });
  tasks.DeleteOnce(ctx_);
  // The line is written when a task is completed, not when its file goes: the first poll removed
  // the file without it, and the second writes it with no file left to remove.
  EXPECT_EQ(Logged("deleted shard " + t.hash), 1u) << AllLogs();
}

TEST_F(DeleteTasksTest, CleanupOnlyOnAnEmptyBoard) {
  // Passes start at 0, 2, 4 and so on up to 20 s, which makes 11 passes and 10 waits for an idle
  // time of 20 s. An idle time of zero or less ends the mode after one empty pass.
  struct Case {
    std::string name;
    Duration idle;
    size_t passes;
  } cases[] = {
      {"idle 0", Duration::zero(), 1},
      {"negative idle", -seconds(5), 1},
      {"default idle of 20 s, passes 2 s apart", seconds(20), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    waits_.clear();
    DeleteTasks tasks = Tasks();
    auto st = RunCleanupOnly(ctx_, *miner_, tasks, c.idle, Clock(),
                             TestWait());
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const auto lines = Logs();
    // One opening line, one status line per pass and the done line.
    ASSERT_EQ(lines.size(), c.passes + 2) << AllLogs();
    EXPECT_EQ(lines.front(), "cleanup-only: removing shards of finished deals for " +
                                 tx_->Address() + " from " + miner_->shard_dir);
    for (size_t i = 1; i <= c.passes; ++i) {
      EXPECT_EQ(lines[i],
                R"(cleanup-status: {"pending":0,"completed":0,"expired":0,"removed":0,"failed":0,"left":0})");
    }
    EXPECT_EQ(lines.back(), "cleanup-done: completed=0 removed=0 failed=0");
    // One wait fewer than passes: the last pass ends the mode without waiting again.
    EXPECT_EQ(waits_, std::vector<Duration>(c.passes - 1, kCleanupPassGap));
  }
}

TEST_F(DeleteTasksTest, CleanupOnlyWorksTheBoardOffAndEnds) {
  const Task pending = MakeTask(0x61, 0x62, 1, 1);
  const Task expired = MakeTask(0x63, 0x64, 1, 1);
  Store(pending);
  Store(expired);
  Board("pending", {pending.row});
  Board("expired", {expired.row});
  // The chain takes the confirmation and the board drops both rows before the next pass.
  on_wait_ = [this](size_t) {
    Board("pending", {});
    Board("expired", {});
  };
  // The first pass finds work, so an idle time of zero does not end the mode there. The second
  // pass finds the board empty and does.
  DeleteTasks tasks = Tasks();
  auto st = RunCleanupOnly(ctx_, *miner_, tasks, Duration::zero(), Clock(),
                           TestWait());
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // Two shards went, but completed and removed are 1 each: the pending task counts in one, the
  // expired task in the other.
  EXPECT_EQ(Logged(R"(cleanup-status: {"pending":1,"completed":1,"expired":1,"removed":1,"failed":0,"left":0})"),
            1u)
      << AllLogs();
  EXPECT_EQ(Logs().back(), "cleanup-done: completed=1 removed=1 failed=0");
  EXPECT_FALSE(Held(pending));
  EXPECT_FALSE(Held(expired));
  EXPECT_EQ(Confirmed(), std::vector<std::string>{IdHex(pending)});
}

TEST_F(DeleteTasksTest, CleanupOnlyGivesUp) {
  DeleteTasks tasks = Tasks();
  {
    SCOPED_TRACE("an unreadable board");
    // Without a limit on its uses the fault meets every pass, so the failures come in an unbroken
    // row.
    net_.Inject(fakenet::Service::kGateway, "GET /delete-tasks", {.http_status = 502});
    auto st = RunCleanupOnly(ctx_, *miner_, tasks, seconds(20), Clock(),
                             TestWait());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(),
              "delete-task board stayed unreadable for 10 passes: list pending delete tasks: "
              "HTTP 502");
    EXPECT_EQ(Logged("cleanup pass failed: list pending delete tasks: HTTP 502"), 10u);
    net_.ClearFaults();
  }
  {
    SCOPED_TRACE("a task that never goes");
    logs_.clear();
    const Task a = MakeTask(0x71, 0x72, 1, 1);
    const Task b = MakeTask(0x73, 0x74, 1, 1);
    json row = a.row;
    // The row now contradicts its id, so the task fails in each pass and stays on the board.
    row["shard_hash"] = b.hash;
    Board("pending", {row});
    auto st = RunCleanupOnly(ctx_, *miner_, tasks, seconds(20), Clock(),
                             TestWait());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "no shard was removed for 30 passes; 1 pending task(s) remain");
    // 31 status lines go with a limit of 30, because the first pass has nothing before it to be
    // compared with and does not count as stalled.
    EXPECT_EQ(Logged(R"(cleanup-status: {"pending":1,"completed":0,"expired":0,"removed":0,"failed":1,"left":1})"),
              31u);
    EXPECT_EQ(Logged("cleanup task " + a.id + ": "), 31u);
  }
  {
    SCOPED_TRACE("the context ends while waiting");
    logs_.clear();
    // The very first wait now reports cancellation. This block comes last because the setting
    // would also stop the waits of any run after it.
    stop_after_ = 0;
    auto st = RunCleanupOnly(ctx_, *miner_, tasks, seconds(20), Clock(),
                             TestWait());
    // Being stopped is a normal end and not an error, but the done line is left out because a task
    // is still on the board.
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(Logged("cleanup-done"), 0u);
  }
}

TEST_F(DeleteTasksTest, TheDutyPollsEveryIntervalAndSweepsStagingFiles) {
  // A staging file two hours old is abandoned; one from now is not.
  const auto stale_at = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  // The stream is a temporary, closed at the end of its statement, so the old time is set after
  // the write and is not overwritten by it. The 4 bytes make the sweep's total easy to check.
  auto stage = [&](const std::string& name, bool stale) {
    const std::string path = miner_->shard_dir + "/" + name;
    std::ofstream(path) << "1234";
    if (stale) std::filesystem::last_write_time(path, stale_at);
  };
  // The files get their times from the real clock, so the test's clock starts at the present to be
  // comparable with them.
  now_ = std::chrono::system_clock::now();
  stage("a.bin.part", true);
  stage("fresh.bin.part", false);
  // Ticks 6 min apart: the sweep runs at the first tick and at the third, 12 min later.
  on_wait_ = [&](size_t n) { stage("t" + std::to_string(n) + ".tmp", true); };
  // The loop waits before it polls. Three waits succeed and the fourth ends the loop, which gives
  // four waits but three polls.
  stop_after_ = 3;
  Tasks().DeleteLoop(ctx_, std::chrono::minutes(6));
  EXPECT_EQ(waits_, std::vector<Duration>(4, std::chrono::minutes(6)));
  EXPECT_EQ(GatewayTargets("/delete-tasks?status=pending").size(), 3u);
  // a.bin.part and t1.tmp at the first tick, t2.tmp and t3.tmp at the third.
  EXPECT_EQ(Logged("partial sweep: removed 2 abandoned staging file(s), 8 bytes"), 2u)
      << AllLogs();
  EXPECT_TRUE(std::filesystem::exists(miner_->shard_dir + "/fresh.bin.part"));
  // Its hook ran in the wait that was then cancelled, so no tick followed to sweep the file
  // although it is old enough.
  EXPECT_TRUE(std::filesystem::exists(miner_->shard_dir + "/t4.tmp"));
}

}  // namespace
}  // namespace zelk::miner
