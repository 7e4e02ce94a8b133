// The miner, reward, challenge, task and envelope queries through the query router.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper::testing {
namespace {

using RegistryQueriesTest = QueryFixture;

// A key of a two-byte prefix and an id, built without the key builders.
core::Bytes SubKey(uint8_t first, uint8_t second, const Hash& id) {
  // The bytes are spelled out so that the test fixes the stored layout. If a key builder changed,
  // the queries would no longer find these rows.
  return QueryFixture::KeyOf({first, second}, {id});
}

// The task id is derived from the intent, the segment and shard 0. A caller that sets another
// `ShardIndex` must compute `TaskID` again, or the id will not match the fields.
RepairTask RepairAt(const Hash& intent, uint16_t segment, uint8_t status) {
  RepairTask t;
  t.SchemaVersion = 2;
  t.IntentID = intent;
  t.SegmentIndex = segment;
  t.TaskID = RepairTaskID(intent, segment, 0);
  t.Reason = 1;
  t.Status = status;
  return t;
}

TEST_F(RegistryQueriesTest, RepairTasksPageInTaskIdOrderAndSaturateThePageEnd) {
  const Hash intent = Id(0x31);
  std::vector<Hash> open_ids;
  for (uint16_t s = 0; s < 5; ++s) {
    RepairTask t = RepairAt(intent, s, 1);
    PutRaw(SubKey(0x91, 0x01, t.TaskID), *EncodeRepairTask(t));
    open_ids.push_back(t.TaskID);
  }
  // A sixth task under the same prefix, with a status other than open. It must neither appear in a
  // page nor count towards `Truncated`, otherwise the page that ends at the fifth open task would
  // claim more.
  RepairTask done = RepairAt(intent, 9, 4);
  PutRaw(SubKey(0x91, 0x01, done.TaskID), *EncodeRepairTask(done));
  // Rows are walked in key order, which is the order of the task ids and need not be that of the
  // segments. Sorting gives the order in which pages must come.
  std::sort(open_ids.begin(), open_ids.end());
  // Finds the segment whose derived id equals `id`, because the id alone does not tell which text
  // the view shows. An unknown id gives an empty string, which then fails the comparison.
  auto text_of = [&](const Hash& id) {
    for (uint16_t s = 0; s < 5; ++s) {
      if (RepairTaskID(intent, s, 0) == id) return formatTaskID("repair", s, 0, intent);
    }
    return std::string();
  };
  // `first` indexes the sorted ids, and `truncated` says whether open tasks remain past the page.
  // Offset 3 with limit 2 ends at 5, exactly the number of open tasks, so nothing remains. With
  // limit UINT32_MAX and offset 1 a 32-bit sum would wrap to 0 and empty the page; the answer must
  // be the four tasks after the first.
  struct Case {
    const char* name;
    uint32_t limit;
    uint32_t offset;
    size_t first;
    size_t count;
    bool truncated;
  } cases[] = {
      {"default page", 0, 0, 0, 5, false},
      {"first two", 2, 0, 0, 2, true},
      {"exactly the last two", 2, 3, 3, 2, false},
      {"last one", 2, 4, 4, 1, false},
      {"beyond the end", 2, 5, 0, 0, false},
      {"limit plus offset beyond 2^32", UINT32_MAX, 1, 1, 4, false},
      {"offset at the top", 1, UINT32_MAX, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryRepairTasksRequest req;
    req.Status = "open";
    req.Limit = c.limit;
    req.Offset = c.offset;
    auto a = Ask<QueryRepairTasksResponse>("RepairTasks", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    // ASSERT, because the loop below indexes the tasks up to `count`.
    ASSERT_EQ(a.response.Tasks.size(), c.count);
    EXPECT_EQ(a.response.Returned, c.count);
    EXPECT_EQ(a.response.Truncated, c.truncated);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(a.response.Tasks[i].TaskId, text_of(open_ids[c.first + i]));
      EXPECT_EQ(a.response.Tasks[i].Status, "open");
    }
  }
  // The status must match a name exactly: case is not folded and blanks are not trimmed, unlike in
  // ids and addresses. The message quotes the text unchanged.
  for (std::string bad : {"Open", " open", "open ", "done"}) {
    SCOPED_TRACE(bad);
    QueryRepairTasksRequest req;
    req.Status = bad;
    auto a = Ask<QueryRepairTasksResponse>("RepairTasks", req);
    EXPECT_EQ(a.code, chain::kGrpcInvalidArgument);
    EXPECT_EQ(a.text, "unknown repair status \"" + bad + "\"");
  }
}

TEST_F(RegistryQueriesTest, RepairTaskReadsTheHexIdAndTheCanonicalExternalForm) {
  const Hash intent = Id(0xab);
  RepairTask t = RepairAt(intent, 150, 2);
  t.ShardIndex = 5;
  // `RepairAt` derived the id for shard 0, so it is derived again now that the shard is 5. The
  // external form names the shard, and a lookup by it must arrive at this same id.
  t.TaskID = RepairTaskID(intent, 150, 5);
  PutRaw(SubKey(0x91, 0x01, t.TaskID), *EncodeRepairTask(t));
  const std::string hex = core::HexEncode(intent);
  const std::string external = "repair_" + hex + ":150:5";
  // The composed form, the bare hex id and the prefixed `0x` hex id all lead to the same record,
  // and the view answers with the composed form whichever was asked.
  for (std::string text :
       {external, core::HexEncode(t.TaskID), "repair_0x" + core::HexEncode(t.TaskID)}) {
    SCOPED_TRACE(text);
    QueryRepairTaskRequest req;
    req.TaskId = text;
    auto a = Ask<QueryRepairTaskResponse>("RepairTask", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    EXPECT_EQ(a.response.Task.TaskId, external);
    EXPECT_EQ(a.response.Task.Status, "pending");
  }
  // Segment 3 and shard 0 are well formed, so this id is looked up and found missing. That is a
  // different answer from the refusals below.
  QueryRepairTaskRequest absent;
  absent.TaskId = "repair_" + hex + ":3:0";
  auto a = Ask<QueryRepairTaskResponse>("RepairTask", absent);
  EXPECT_EQ(a.code, chain::kGrpcNotFound);
  EXPECT_EQ(a.text, "repair task " + absent.TaskId + " not found");
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Segment 150 and shard 5 were accepted above, while 151 and 6 are one too high. A leading zero,
  // upper-case hex and a fourth number are not canonical either. None of these is read as an
  // external id, so the text ends up in the plain hex check, whose message they all get.
  for (std::string bad :
       {"repair_" + hex + ":151:5", "repair_" + hex + ":150:6", "repair_" + hex + ":015:5",
        "repair_" + upper + ":150:5", "repair_" + hex + ":1:2:3"}) {
    SCOPED_TRACE(bad);
    QueryRepairTaskRequest req;
    req.TaskId = bad;
    auto refused = Ask<QueryRepairTaskResponse>("RepairTask", req);
    EXPECT_EQ(refused.code, chain::kGrpcInvalidArgument);
    EXPECT_EQ(refused.text, "id must be 64 hex characters, got \"" + bad + "\"");
  }
}

TEST_F(RegistryQueriesTest, FiltersAndOptionsAreRefusedInTheirOrder) {
  const std::string nobody = Bech32(Addr(0x55));
  // Each case marshals its own request type, so the table stores a function giving bytes and sends
  // them to the router directly. Where a request has two faults, the expected message shows which
  // is checked first.
  struct Case {
    const char* name;
    std::string method;
    std::function<core::Bytes()> request;
    uint32_t code;
    std::string text;
  } cases[] = {
      {"share id before a bad type", "KeyEnvelopes",
       [] {
         QueryKeyEnvelopesRequest r;
         // Both fields would be refused. The Unimplemented answer shows that the share id is
         // looked at before the recipient type, which alone would give InvalidArgument.
         r.ShareId = "x";
         r.RecipientType = "nobody";
         return *r.Marshal();
       },
       chain::kGrpcUnimplemented, "share_id envelope lookup is unsupported in storage"},
      {"bad recipient type", "KeyEnvelopes",
       [] {
         QueryKeyEnvelopesRequest r;
         r.RecipientType = "Owner";
         return *r.Marshal();
       },
       chain::kGrpcInvalidArgument, "unknown recipient_type \"Owner\""},
      {"epoch filter", "Challenges",
       [] {
         QueryChallengesRequest r;
         r.EpochId = "epoch-1";
         return *r.Marshal();
       },
       chain::kGrpcUnimplemented,
       "epoch-scoped challenge queries are unsupported in storage; query by miner or without an "
       "epoch filter"},
      {"unknown miner view", "MinerView",
       [&] {
         QueryMinerViewRequest r;
         // The address itself is valid bech32, so parsing passes and the missing miner is what
         // gets reported.
         r.MinerAddress = nobody;
         return *r.Marshal();
       },
       chain::kGrpcNotFound, "miner not found"},
      {"exit status of no miner", "MinerExitStatus",
       [&] {
         QueryMinerExitStatusRequest r;
         r.MinerAddress = nobody;
         return *r.Marshal();
       },
       chain::kGrpcNotFound, "miner not found"},
      {"bad delete status", "DeleteTasks",
       [] {
         QueryDeleteTasksRequest r;
         r.Status = "Pending";
         return *r.Marshal();
       },
       chain::kGrpcInvalidArgument, "unknown delete status \"Pending\""},
      {"absent envelope", "Envelope",
       [] {
         QueryEnvelopeRequest r;
         // A well-formed id of 64 hex digits with no envelope stored under it, so the answer is
         // NotFound and not a parse error.
         r.EnvelopeId = std::string(64, 'a');
         return *r.Marshal();
       },
       chain::kGrpcNotFound, "envelope not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    chain::QueryAnswer a = router.Query(ctx, "/zelk.storage.Query/" + c.method, c.request());
    EXPECT_EQ(a.code, c.code);
    // ASSERT, since the next line dereferences the error.
    ASSERT_TRUE(a.error.has_value());
    EXPECT_EQ(a.error->Text(), c.text);
  }
  // The recipient is read before the owner.
  QueryKeyEnvelopesRequest both;
  both.Recipient = "bad-recipient";
  both.Owner = "bad-owner";
  auto a = Ask<QueryKeyEnvelopesResponse>("KeyEnvelopes", both);
  EXPECT_EQ(a.code, chain::kGrpcInvalidArgument);
  EXPECT_TRUE(a.text.starts_with("invalid address \"bad-recipient\": ")) << a.text;
  // Lists filtered by an address of no miner are empty, the status being read after it.
  QueryDeleteTasksRequest tasks;
  tasks.MinerAddress = nobody;
  // Without a miner filter an unknown status is refused, as the `Pending` case above shows. Here
  // the address belongs to no miner, so the empty list is returned before the status is parsed.
  tasks.Status = "nonsense";
  auto empty = Ask<QueryDeleteTasksResponse>("DeleteTasks", tasks);
  ASSERT_EQ(empty.code, chain::kGrpcOk) << empty.text;
  EXPECT_TRUE(empty.response.Tasks.empty());
  QueryChallengesRequest challenges;
  challenges.MinerAddress = nobody;
  auto none = Ask<QueryChallengesResponse>("Challenges", challenges);
  ASSERT_EQ(none.code, chain::kGrpcOk) << none.text;
  EXPECT_TRUE(none.response.Challenges.empty());
}

TEST_F(RegistryQueriesTest, EnvelopesOfGoneStorageAreHiddenAndThoseOfAbsentIntentsShown) {
  const Hash live = Id(0x01);
  const Hash gone = Id(0x02);
  const Hash absent = Id(0x03);
  Intent in = BasicIntent(Addr(0x21));
  PutIntent(live, in);
  // Storage status 5 is `terminating`: the intent record still exists but its storage counts as
  // gone. That is what sets this envelope apart from the one whose intent was never written.
  in.StorageStatus = 5;
  PutIntent(gone, in);
  chain::Context ctx = Ctx();
  auto put = [&](const Hash& env_id, const Hash& intent, uint8_t type) {
    Envelope e;
    e.SchemaVersion = 2;
    e.IntentID = intent;
    e.Owner = Addr(0x21);
    e.RecipientType = type;
    e.Recipient = Addr(0x33);
    e.Salt = {0xab};
    ASSERT_TRUE(SetEnvelope(keeper, ctx, env_id, e).has_value());
  };
  // Type 4 is a passcode envelope, which is shared and so gets a mode and a share id. The other
  // two are of type 1, for the owner, and have neither.
  put(Id(0xa1), live, 4);
  put(Id(0xa2), gone, 1);
  put(Id(0xa3), absent, 1);
  QueryKeyEnvelopesRequest all;
  all.IncludeRevoked = true;
  auto a = Ask<QueryKeyEnvelopesResponse>("KeyEnvelopes", all);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  // The list leaves out 0xa2, whose intent is terminating, and keeps 0xa3, whose intent has no
  // record. The rest follow in the order of their envelope ids.
  ASSERT_EQ(a.response.Envelopes.size(), 2u);
  EXPECT_EQ(a.response.Envelopes[0].EnvelopeId, core::HexEncode(Id(0xa1)));
  EXPECT_EQ(a.response.Envelopes[0].Mode, "link_fragment");
  EXPECT_EQ(a.response.Envelopes[0].ShareId, core::HexEncode(Id(0xa1)));
  EXPECT_EQ(a.response.Envelopes[0].Salt, "ab");
  EXPECT_EQ(a.response.Envelopes[0].Nonce, "");
  EXPECT_EQ(a.response.Envelopes[1].EnvelopeId, core::HexEncode(Id(0xa3)));
  EXPECT_EQ(a.response.Envelopes[1].ShareId, "");
  EXPECT_EQ(a.response.Returned, 2u);
  QueryEnvelopeRequest one;
  // Asking for the hidden envelope directly gives the same code and text as an id that was never
  // stored.
  one.EnvelopeId = core::HexEncode(Id(0xa2));
  auto hidden = Ask<QueryEnvelopeResponse>("Envelope", one);
  EXPECT_EQ(hidden.code, chain::kGrpcNotFound);
  EXPECT_EQ(hidden.text, "envelope not found");
  // Both filters apply together, and the intent id may carry its `intent_` prefix. Only 0xa1
  // belongs to the live intent.
  QueryKeyEnvelopesRequest by_intent;
  by_intent.IntentId = "intent_" + core::HexEncode(live);
  by_intent.RecipientType = "passcode";
  auto of_live = Ask<QueryKeyEnvelopesResponse>("KeyEnvelopes", by_intent);
  ASSERT_EQ(of_live.code, chain::kGrpcOk) << of_live.text;
  EXPECT_EQ(of_live.response.Envelopes.size(), 1u);
}

// Miners written through the keeper's own miner write, counted from the first when `counted`.
void StoreMiners(QueryFixture& f, const std::vector<uint32_t>& ids, bool counted) {
  chain::Context ctx = f.Ctx();
  if (counted) {
    // The count has to exist before the first miner is written for the writes to be counted from
    // the first. The uncounted layout skips this, leaving a store whose number of miners is not on
    // record.
    ASSERT_TRUE(setMinerCount(f.keeper, ctx, 0));
  }
  for (uint32_t id : ids) {
    Address a = Addr(0);
    // The id goes into the last four bytes, highest first, so each miner has an address of its
    // own. Id 258 gives 0, 0, 1, 2 in bytes 16 to 19.
    for (int i = 0; i < 4; ++i) a[16 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    a[0] = 0x40;
    auto s = SetMiner(f.keeper, ctx, fakes::NewActiveMiner(id, a, uint64_t{1} << 30));
    ASSERT_TRUE(s) << s.error().Text();
  }
}

// A page of miners starts at its first record without walking the ones before it where every id
// holds a record, and gives the same page as the walk wherever it starts, gaps or not.
TEST_F(RegistryQueriesTest, AMinersPageIsTheWalksAndCostsTheSameWhereverItStarts) {
  std::vector<uint32_t> dense(600);
  for (uint32_t i = 0; i < 600; ++i) dense[i] = i + 1;
  std::vector<uint32_t> gapped = dense;
  // Index 100 holds id 101, so ten ids go and 590 remain. From there on a miner's position no
  // longer equals its id minus one, and a page cannot be found by computing its first id.
  gapped.erase(gapped.begin() + 100, gapped.begin() + 110);  // ids 101 to 110 never stored
  struct Layout {
    const char* name;
    std::vector<uint32_t> ids;
    bool counted;
  } layouts[] = {{"every id, counted", dense, true},
                 {"a gap, counted", gapped, true},
                 {"every id, not counted", dense, false}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // A fresh store for each layout.
    struct Fresh : QueryFixture {
      void TestBody() override {}
    } f;
    StoreMiners(f, l.ids, l.counted);
    std::map<uint32_t, chain::Gas> gas;
    // Offset 95 starts a page that runs across the gap. 400 is the last full page of 600 miners,
    // 589 and 599 are the last records of the gapped and dense layouts, and 600 and above lie past
    // the end of both.
    for (uint32_t offset : {0u, 1u, 95u, 300u, 400u, 589u, 599u, 600u, 700u, UINT32_MAX}) {
      SCOPED_TRACE(offset);
      QueryMinersRequest req;
      req.Limit = 200;
      req.Offset = offset;
      auto bytes = req.Marshal();
      ASSERT_TRUE(bytes);
      // A new meter for each query, so that the gas read afterwards is the cost of this page
      // alone.
      chain::GasMeter meter = chain::GasMeter::Infinite();
      chain::Context ctx = f.Ctx(meter);
      chain::QueryAnswer a = f.router.Query(ctx, "/zelk.storage.Query/Miners", *bytes);
      ASSERT_EQ(a.code, chain::kGrpcOk);
      QueryMinersResponse r;
      ASSERT_TRUE(r.Unmarshal(a.value));
      gas[offset] = meter.Consumed();
      std::vector<uint32_t> want;
      // The expected page is cut from the list of ids by position, counting stored miners and not
      // id values.
      for (uint64_t i = offset; i < l.ids.size() && want.size() < 200; ++i) {
        want.push_back(l.ids[i]);
      }
      std::vector<uint32_t> got;
      for (const auto& m : r.Miners) got.push_back(static_cast<uint32_t>(m.MinerId));
      EXPECT_EQ(got, want);
      EXPECT_EQ(r.Returned, want.size());
      // The offset is widened before adding. In 32 bits, UINT32_MAX + 200 would wrap to 199 and
      // wrongly expect more miners after the page.
      EXPECT_EQ(r.Truncated, uint64_t{offset} + 200 < l.ids.size());
    }
    // A full page of 200 either way: within 1 % (the records differ by a byte or two) where
    // the page starts at its first id, a third more where the walk to it remains.
    const auto ratio = [&](uint32_t offset) { return double(gas[offset]) / double(gas[0]); };
    // The pointers are compared, not the text, which works because `l` refers to the array element
    // itself. Only the first layout has both the count and no gaps, and so may jump straight to
    // its page.
    if (l.name == layouts[0].name) {
      EXPECT_NEAR(ratio(300), 1.0, 0.01);
      EXPECT_NEAR(ratio(400), 1.0, 0.01);
    } else {
      // With a gap or without a count, the 400 records before the page are still walked. The
      // gapped page at 400 holds only 190 miners and must cost more all the same.
      EXPECT_GT(ratio(400), 1.3);
    }
  }
}

// A miner's delete tasks, listed as the whole walk lists them (task id order, status filter,
// pages), cost what its own tasks are worth on a chain that indexes them by miner from the
// first, whatever other miners' tasks the chain holds; a chain whose tasks began before the
// index lists them by the whole walk, its miners' rows or not.
TEST_F(RegistryQueriesTest, AMinersDeleteTasksCostWhatItsOwnTasksAreWorth) {
  struct Case {
    const char* name;
    bool indexed;            // marked as indexing its tasks from the first
    bool rows_of_the_first;  // whether its first tasks have their miner's rows
  } cases[] = {{"indexed from the first", true, true},
               {"tasks from before the index", false, false},
               {"tasks from before the index, later ones indexed", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fresh : QueryFixture {
      void TestBody() override {}
    } f;
    StoreMiners(f, {4, 5, 6}, true);
    chain::Context ctx = f.Ctx();
    if (c.indexed) {
      // This has to run before any task is written. The mark says that each task of the chain has
      // its row by miner, which lets the listing trust those rows alone.
      ASSERT_TRUE(indexDeleteTasksByMinerFromTheFirst(f.keeper, ctx));
    }
    // Shared by the calls of `tasks`, so no two tasks get the same intent id and none overwrites
    // an earlier one.
    uint32_t made = 0;
    // `n` tasks of `miner`, every third one completed; gives their ids as the views name them,
    // in task id order.
    const auto tasks = [&](uint32_t miner, int n) {
      std::vector<std::pair<Hash, std::string>> ids;
      for (int i = 0; i < n; ++i, ++made) {
        DeleteTask t;
        t.SchemaVersion = 2;
        t.IntentID = IdOf(made, 0x70);
        t.MinerID = miner;
        t.Generation = 1;
        t.Reason = 1;
        // Tasks 2, 5 and 8 of nine are completed, which gives the 3 completed and 6 pending that
        // the status filters expect below.
        t.Status = i % 3 == 2 ? kDeleteStatusCompleted : kDeleteStatusPending;
        t.DeadlineUnix = kNow + 100;
        // The id is derived from the other fields of the task, so it is set after them and before
        // the write that uses it as a key.
        t.TaskID = DeleteTaskIDOf(t);
        const core::Status set = SetDeleteTask(f.keeper, ctx, t);
        EXPECT_TRUE(set) << set.error().Text();
        if (!c.rows_of_the_first) {
          // Takes away the row by miner and leaves the task record, which is the state of a task
          // written before the index existed.
          EXPECT_TRUE(f.Store().Delete(DeleteByMinerKey(miner, t.TaskID)));
        }
        ids.emplace_back(t.TaskID, FormatDeleteTaskID(t.SegmentIndex, t.ShardIndex, t.MinerID,
                                                      t.Reason, t.Generation, t.IntentID,
                                                      t.ShardHash));
      }
      // Pairs compare by their first member, so this sorts by the task id bytes. Sorting the names
      // would give another order than the store's.
      std::sort(ids.begin(), ids.end());
      std::vector<std::string> named;
      for (auto& [id, name] : ids) named.push_back(std::move(name));
      return named;
    };
    const std::vector<std::string> own = tasks(4, 9);
    // Three tasks of another miner, so that even the first listing has something to leave out.
    tasks(6, 3);
    // Must match the address that `StoreMiners` gives to id 4: 0x40 in front and the id in the
    // last byte.
    const Address four = [] {
      Address a = Addr(0);
      a[19] = 4;
      a[0] = 0x40;
      return a;
    }();
    struct Listing {
      std::vector<std::string> ids;
      bool truncated = false;
      chain::Gas gas = 0;
    };
    const auto list = [&](std::string status, uint32_t limit, uint32_t offset) {
      QueryDeleteTasksRequest req;
      req.MinerAddress = Bech32(four);
      req.Status = std::move(status);
      req.Limit = limit;
      req.Offset = offset;
      Listing out;
      auto bytes = req.Marshal();
      EXPECT_TRUE(bytes);
      // The setup context is not reused for the query, so the writes do not count towards the gas
      // that is compared.
      chain::GasMeter meter = chain::GasMeter::Infinite();
      chain::Context at = f.Ctx(meter);
      chain::QueryAnswer a = f.router.Query(at, "/zelk.storage.Query/DeleteTasks", *bytes);
      EXPECT_EQ(a.code, chain::kGrpcOk) << (a.error ? a.error->Text() : "");
      QueryDeleteTasksResponse r;
      EXPECT_TRUE(r.Unmarshal(a.value));
      for (const DeleteTaskView& v : r.Tasks) {
        EXPECT_EQ(v.MinerAddress, Bech32(four));
        out.ids.push_back(v.TaskId);
      }
      out.truncated = r.Truncated;
      out.gas = meter.Consumed();
      return out;
    };
    const Listing all = list("", 0, 0);
    EXPECT_EQ(all.ids, own);
    EXPECT_FALSE(all.truncated);
    // Positions 3 to 6 of nine tasks. The page ends at 7, so two tasks remain and `Truncated` is
    // set.
    const Listing page = list("", 4, 3);
    EXPECT_EQ(page.ids, std::vector<std::string>(own.begin() + 3, own.begin() + 7));
    EXPECT_TRUE(page.truncated);
    EXPECT_EQ(list("completed", 0, 0).ids.size(), 3u);
    EXPECT_EQ(list("pending", 0, 0).ids.size(), 6u);
    // Three hundred more tasks of other miners.
    tasks(5, 200);
    tasks(6, 100);
    const Listing again = list("", 0, 0);
    EXPECT_EQ(again.ids, own);
    if (c.indexed) {
      // Exactly equal, not just close: with the index, the 300 new tasks of miners 5 and 6 are not
      // read at all.
      EXPECT_EQ(again.gas, all.gas);
    } else {
      // The whole walk now passes 312 tasks instead of 12, well over twice the cost. This also
      // holds in the third case, whose rows exist but whose chain lacks the mark saying that they
      // are complete.
      EXPECT_GT(again.gas, 2 * all.gas);
    }
  }
}

TEST_F(RegistryQueriesTest, MinersPageAndShowVestedRewardsAndTheRedemptionTime) {
  for (uint32_t id = 1; id <= 3; ++id) AddMiner(id, 1 << 30);
  const Miner m = GetMiner(2);
  // A bucket of 100 wei thirty days old vests 100 * 30 / 60 = 50 with the default 60 days.
  MiningRewardBucket b;
  b.Day = static_cast<uint64_t>(kNow / 86400) - 30;
  b.Total = core::BigInt(100);
  b.Released = core::BigInt(20);
  // The key is the prefix, the miner's address and the day as 8 big-endian bytes, so one miner's
  // buckets lie together in day order.
  PutRaw(KeyOf({0xA3}, {m.Address, BigEndian(b.Day, 8)}), *EncodeMiningRewardBucket(b));
  // Two redemption rows of miner 2: the earlier one counts.
  for (int64_t at : {int64_t{2000}, int64_t{1000}}) {
    PutRaw(KeyOf({0xA0}, {BigEndian(static_cast<uint64_t>(at), 8), BigEndian(2, 4)}),
           core::Bytes(1, 0x01));
  }
  QueryMinersRequest page;
  page.Limit = 2;
  auto first = Ask<QueryMinersResponse>("Miners", page);
  ASSERT_EQ(first.code, chain::kGrpcOk) << first.text;
  ASSERT_EQ(first.response.Miners.size(), 2u);
  EXPECT_TRUE(first.response.Truncated);
  EXPECT_EQ(first.response.Miners[1].MinerId, 2u);
  EXPECT_EQ(first.response.Miners[1].RedeemAtUnix, 1000);
  // The miner view shows the bucket's full total of 100, without taking off what has not vested or
  // the 20 already released.
  EXPECT_EQ(first.response.Miners[1].Rewards->str(), "100");
  EXPECT_EQ(first.response.Miners[1].Status, "active");
  EXPECT_FALSE(first.response.Miners[1].Drain.Active);
  EXPECT_EQ(first.response.Miners[0].RedeemAtUnix, 0);
  page.Offset = 2;
  auto rest = Ask<QueryMinersResponse>("Miners", page);
  ASSERT_EQ(rest.response.Miners.size(), 1u);
  EXPECT_FALSE(rest.response.Truncated);

  QueryMiningRewardsRequest rewards;
  rewards.MinerAddress = Bech32(m.Address);
  auto r = Ask<QueryMiningRewardsResponse>("MiningRewards", rewards);
  ASSERT_EQ(r.code, chain::kGrpcOk) << r.text;
  // 50 vested less 20 released leaves 30 to claim.
  EXPECT_EQ(r.response.Rewards.Claimable->str(), "30");
  EXPECT_EQ(r.response.Rewards.TotalReleased->str(), "20");
  ASSERT_EQ(r.response.Rewards.Buckets.size(), 1u);
  EXPECT_EQ(r.response.Rewards.Buckets[0].Day, b.Day);
  // The zero address is valid bech32 input and is answered with OK, but it renders as empty in
  // both address forms and has no buckets.
  rewards.MinerAddress = Bech32(Address{});
  auto zero = Ask<QueryMiningRewardsResponse>("MiningRewards", rewards);
  ASSERT_EQ(zero.code, chain::kGrpcOk) << zero.text;
  EXPECT_EQ(zero.response.Rewards.MinerAddress, "");
  EXPECT_EQ(zero.response.Rewards.MinerAddressEvm, "");
  EXPECT_EQ(zero.response.Rewards.Claimable->str(), "0");
  EXPECT_TRUE(zero.response.Rewards.Buckets.empty());
}

// Nothing is written first, so each amount comes from missing state. The fields must still hold a
// value, since the test dereferences them, and the epoch has an empty id instead of a NotFound
// answer.
TEST_F(RegistryQueriesTest, PoolsAndEpochAnswerZerosBeforeAnyStateExists) {
  auto pools = Ask<QueryRewardPoolsResponse>("RewardPools", QueryRewardPoolsRequest{});
  ASSERT_EQ(pools.code, chain::kGrpcOk) << pools.text;
  EXPECT_EQ(pools.response.Pools.PermanentFundInjected->str(), "0");
  EXPECT_EQ(pools.response.Pools.AirdropPoolRemaining->str(), "0");
  EXPECT_EQ(pools.response.Pools.StorageFeePool->str(), "0");
  auto epoch = Ask<QueryEpochResponse>("Epoch", QueryEpochRequest{});
  ASSERT_EQ(epoch.code, chain::kGrpcOk) << epoch.text;
  EXPECT_EQ(epoch.response.Epoch.EpochId, "");
  EXPECT_EQ(epoch.response.Epoch.RewardsPaid->str(), "0");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
