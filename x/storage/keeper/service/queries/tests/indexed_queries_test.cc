// The list queries that walk an index: keyed pages of IntentsByRoot, UserUploadSessions and
// ReceiptsByShard, and the challenge listing by miner and by open state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_retention.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/keeper/upload/sessions/tests/session_sample.h"

namespace zelk::storage::keeper::testing {
namespace {

// Checks that list queries backed by an index return the right records in the right pages, and
// that the indexes follow later writes. Each test stores records, changes or removes some of them,
// and then compares the ids in the answers with a hand-written list. Paged queries hand back a key
// that the next request must send to go on, and an empty key ends the walk. Stale index entries
// are created on purpose, because a listing has to check the record itself before showing it. The
// expected lists rely on ids made by IdOf sorting in the order of their numbers.
std::string IdHex(const Hash& h) { return core::HexEncode(h); }

class IndexedQueriesTest : public QueryFixture {
 public:
  // Every page of a keyed query of page size `limit`, asked with the key each page gives;
  // `ask` answers (items of the page, next key) for a page key.
  static std::vector<std::vector<std::string>> Pages(
      const std::function<std::pair<std::vector<std::string>, std::string>(const std::string&)>&
          ask) {
    std::vector<std::vector<std::string>> pages;
    std::string key;
    // The first call sends an empty key, which asks for the first page. The bound of 100 pages
    // turns a key that never runs out into a failed comparison instead of an endless loop.
    do {
      auto [items, next] = ask(key);
      pages.push_back(items);
      key = next;
    } while (!key.empty() && pages.size() < 100);
    return pages;
  }

};

TEST_F(IndexedQueriesTest, IntentsByRootPagesWithANextKeyOverTheRootsIntentsOnly) {
  Intent mine = BasicIntent(Addr(0x21));
  mine.FileRoot = Id(0x66);
  Intent other = mine;
  other.FileRoot = Id(0x67);
  // Even numbers take the root under test: 0, 2, 4, 6 and 8. The odd ones lie between them in id
  // order and must not show up or use up places in a page.
  for (uint32_t n = 0; n < 10; ++n) PutIntent(IdOf(n), n % 2 == 0 ? mine : other);
  // An intent that moved to another root stays out although its first root's entry remains.
  PutIntent(IdOf(8), other);

  struct Case {
    const char* name;
    uint32_t limit;
    std::vector<std::vector<uint32_t>> pages;
  };
  // Limit 0 stands for a request that names no limit; the four matches then fit in one page.
  const Case cases[] = {
      {"pages of two", 2, {{0, 2}, {4, 6}}},
      {"pages of three", 3, {{0, 2, 4}, {6}}},
      {"one page", 0, {{0, 2, 4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = Pages([&](const std::string& key) {
      QueryIntentsByRootRequest req;
      req.FileRoot = IdHex(Id(0x66));
      req.Limit = c.limit;
      req.PageKey = key;
      auto a = Ask<QueryIntentsByRootResponse>("IntentsByRoot", req);
      EXPECT_EQ(a.code, chain::kGrpcOk) << a.text;
      std::vector<std::string> ids;
      for (const IntentView& v : a.response.Intents) ids.push_back(v.IntentId);
      return std::make_pair(ids, a.response.NextKey);
    });
    // A page that ends on a stale entry may be followed by an empty last page.
    if (pages.size() > c.pages.size() && pages.back().empty()) pages.pop_back();
    // The loop below indexes the expected pages by position, so a different number of pages has to
    // stop the test here.
    ASSERT_EQ(pages.size(), c.pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
      std::vector<std::string> want;
      for (uint32_t n : c.pages[p]) want.push_back("intent_" + IdHex(IdOf(n)));
      EXPECT_EQ(pages[p], want) << "page " << p;
    }
  }
}

TEST_F(IndexedQueriesTest, KeyedPagesRefuseAPageKeyOfAnotherShape) {
  // Each key fails in its own way: no hex digits, valid hex of one byte only, and a bad second
  // digit.
  for (const char* key : {"zz", "00", "0g"}) {
    SCOPED_TRACE(key);
    QueryIntentsByRootRequest root;
    root.FileRoot = IdHex(Id(0x66));
    root.PageKey = key;
    auto a = Ask<QueryIntentsByRootResponse>("IntentsByRoot", root);
    EXPECT_EQ(a.code, chain::kGrpcInvalidArgument);
    EXPECT_EQ(a.text, "invalid page_key");
    QueryReceiptsByShardRequest shard;
    // The other fields of each request are valid, so the page key is the one thing left to refuse.
    shard.ShardHash = IdHex(Id(0x66));
    shard.PageKey = key;
    EXPECT_EQ(Ask<QueryReceiptsResponse>("ReceiptsByShard", shard).text, "invalid page_key");
    QueryUserUploadSessionsRequest sessions;
    sessions.User = Bech32(Addr(0x21));
    sessions.PageKey = key;
    EXPECT_EQ(Ask<QueryUserUploadSessionsResponse>("UserUploadSessions", sessions).text,
              "invalid page_key");
  }
}

TEST_F(IndexedQueriesTest, ARequestWithoutAPageGetsTheFirst256AndTheKeyOfTheRest) {
  Intent in = BasicIntent(Addr(0x21));
  in.FileRoot = Id(0x66);
  for (uint32_t n = 0; n < 300; ++n) PutIntent(IdOf(n), in);
  QueryIntentsByRootRequest req;
  req.FileRoot = IdHex(Id(0x66));
  auto first = Ask<QueryIntentsByRootResponse>("IntentsByRoot", req);
  ASSERT_EQ(first.code, chain::kGrpcOk) << first.text;
  ASSERT_EQ(first.response.Intents.size(), 256u);
  // The key names the first record not yet given, number 256, rather than the last one given; the
  // next page starts with that record itself.
  EXPECT_EQ(first.response.NextKey, IdHex(IdOf(256)));
  req.PageKey = first.response.NextKey;
  req.Limit = 5000;  // capped at 1000
  auto rest = Ask<QueryIntentsByRootResponse>("IntentsByRoot", req);
  // 300 - 256 = 44 remain, far below the limit, so the page must come back with no further key.
  ASSERT_EQ(rest.response.Intents.size(), 44u);
  EXPECT_EQ(rest.response.Intents.front().IntentId, "intent_" + IdHex(IdOf(256)));
  EXPECT_EQ(rest.response.NextKey, "");
}

TEST_F(IndexedQueriesTest, UserUploadSessionsPagesTheOwnersLiveSessions) {
  chain::Context ctx = Ctx();
  for (uint32_t n = 0; n < 7; ++n) {
    // Numbers 0, 2, 4 and 6 belong to the owner asked for, and 1, 3 and 5 to another.
    const Address owner = Addr(n % 2 == 0 ? 0x21 : 0x22);
    ASSERT_TRUE(
        SetUploadSession(keeper, ctx, IdOf(n, 0x5e), SampleSession(owner, kNow)).has_value());
  }
  // A deleted session leaves the owner's index with its record.
  ASSERT_TRUE(DeleteUploadSession(keeper, ctx, IdOf(2, 0x5e)).has_value());
  auto pages = Pages([&](const std::string& key) {
    QueryUserUploadSessionsRequest req;
    req.User = Bech32(Addr(0x21));
    req.Limit = 2;
    req.PageKey = key;
    auto a = Ask<QueryUserUploadSessionsResponse>("UserUploadSessions", req);
    EXPECT_EQ(a.code, chain::kGrpcOk) << a.text;
    std::vector<std::string> ids;
    for (const UploadSessionView& v : a.response.Sessions) ids.push_back(v.SessionId);
    return std::make_pair(ids, a.response.NextKey);
  });
  // With number 2 deleted, 0, 4 and 6 are left. The deleted session must not take a place, or the
  // first page would hold one id. Session ids are shown as bare hex, without a prefix.
  const std::vector<std::vector<std::string>> want = {
      {IdHex(IdOf(0, 0x5e)), IdHex(IdOf(4, 0x5e))}, {IdHex(IdOf(6, 0x5e))}};
  EXPECT_EQ(pages, want);
}

TEST_F(IndexedQueriesTest, ReceiptsByShardPagesTheReceiptsThatHoldTheShard) {
  chain::Context ctx = Ctx();
  Intent in = BasicIntent(Addr(0x21));
  in.SegmentCount = 1;
  for (uint32_t n = 0; n < 3; ++n) {
    PutIntent(IdOf(n), in);
    for (uint16_t slot = 0; slot < 2; ++slot) {
      Receipt r;
      r.MinerID = 3;
      // Slot 0 of each intent holds shard 0x60 and slot 1 holds 0x61, so a query for 0x60 should
      // find one receipt per intent at most.
      r.ShardHash = Id(slot == 0 ? 0x60 : 0x61);
      ASSERT_TRUE(PutReceipt(keeper, ctx, IdOf(n), slot, r).has_value());
    }
  }
  // A receipt named by the index that now holds another shard is passed over.
  Receipt moved;
  moved.MinerID = 4;
  moved.ShardHash = Id(0x62);
  // The raw write goes around PutReceipt and leaves the index alone: the entry for shard 0x60
  // still names intent 1, slot 0, while the stored receipt now says 0x62.
  PutRaw(SlotReceiptKey(IdOf(1), 0), EncodeReceipt(moved));
  auto pages = Pages([&](const std::string& key) {
    QueryReceiptsByShardRequest req;
    req.ShardHash = IdHex(Id(0x60));
    // One receipt per page puts the stale entry right at a page boundary.
    req.Limit = 1;
    req.PageKey = key;
    auto a = Ask<QueryReceiptsResponse>("ReceiptsByShard", req);
    EXPECT_EQ(a.code, chain::kGrpcOk) << a.text;
    std::vector<std::string> ids;
    for (const MinerReceipt& v : a.response.Receipts) {
      ids.push_back(v.IntentId + "/" + std::to_string(v.ShardIndex));
    }
    return std::make_pair(ids, a.response.NextKey);
  });
  // The entry passed over neither fills a page nor leaves an empty one: the second page goes on to
  // intent 2.
  const std::vector<std::vector<std::string>> want = {{"intent_" + IdHex(IdOf(0)) + "/0"},
                                                      {"intent_" + IdHex(IdOf(2)) + "/0"}};
  EXPECT_EQ(pages, want);
}

TEST_F(IndexedQueriesTest, ChallengesOfAMinerAndOpenChallengesFollowEveryWrite) {
  AddMiner(7, 1 << 30);
  AddMiner(8, 1 << 30);
  chain::Context ctx = Ctx();
  // Writes the whole challenge again under the id made from n, so a second call with the same n
  // changes the expiry or the miner of a stored challenge and must move its index entries too.
  auto put = [&](uint32_t n, uint32_t miner, bool expired) {
    Challenge c;
    c.SchemaVersion = 2;
    c.ChallengeID = IdOf(n, 0xc4);
    c.MinerID = miner;
    c.DeadlineUnix = kNow + 100;
    c.Expired = expired;
    ASSERT_TRUE(SetChallenge(keeper, ctx, c).has_value());
  };
  // After these six writes miner 7 has all four challenges: 1 and 2 are open, 3 and 4 expired.
  // Number 4 is expired from its first write and must never enter the open listing.
  put(1, 7, false);
  put(2, 8, false);
  put(3, 7, false);
  put(4, 7, true);
  put(3, 7, true);   // expires
  put(2, 7, false);  // moves to miner 7
  struct Case {
    const char* name;
    uint32_t miner;  // 0: no miner filter
    bool only_open;
    std::vector<uint32_t> want;
  };
  // Miner 8 comes out empty because its one challenge moved away; an index entry left behind would
  // show here.
  const Case cases[] = {
      {"miner 7, all", 7, false, {1, 2, 3, 4}},
      {"miner 7, open", 7, true, {1, 2}},
      {"miner 8, all", 8, false, {}},
      {"every open challenge", 0, true, {1, 2}},
      {"every challenge", 0, false, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryChallengesRequest req;
    // An address left empty means no filter by miner.
    if (c.miner != 0) req.MinerAddress = Bech32(GetMiner(c.miner).Address);
    req.OnlyOpen = c.only_open;
    auto a = Ask<QueryChallengesResponse>("Challenges", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    std::vector<std::string> got, want;
    for (const ChallengeView& v : a.response.Challenges) got.push_back(v.ChallengeId);
    for (uint32_t n : c.want) want.push_back(IdHex(IdOf(n, 0xc4)));
    EXPECT_EQ(got, want);
  }
}

// The listing says how far back it reaches: every challenge closed since block time minus the
// retention is listed; one closed before, removed by the retention sweep, is not.
TEST_F(IndexedQueriesTest, ChallengesSayHowFarBackTheyReach) {
  AddMiner(7, 1 << 30);
  constexpr int64_t kKeep = 500;
  {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    // This parameter sets how long closed challenges are kept, and both the sweep and
    // KeptSinceUnix below depend on it.
    p.TerminalTaskRetentionSeconds = kKeep;
    ASSERT_TRUE(SetParams(keeper, ctx, p));
  }
  struct Closing {
    uint32_t n;
    int64_t closed_at;  // 0: open
  };
  // Challenge 1 closes at kNow, 2 closes 100 seconds later, and 3 stays open, so no sweep may
  // remove it.
  for (const Closing& c : {Closing{1, kNow}, Closing{2, kNow + 100}, Closing{3, 0}}) {
    Challenge ch;
    ch.SchemaVersion = 2;
    ch.ChallengeID = IdOf(c.n, 0xc5);
    ch.MinerID = 7;
    // The deadline lies beyond the latest time asked about, kNow + 600, so it plays no part in
    // what is listed.
    ch.DeadlineUnix = kNow + 10'000;
    chain::Context open = Ctx();
    ASSERT_TRUE(SetChallenge(keeper, open, ch));
    if (c.closed_at == 0) continue;
    ch.Expired = true;
    // The challenge has no field set here for its closing time; the block time of the context that
    // writes the expiry supplies it.
    chain::Context closing = Ctx(c.closed_at);
    ASSERT_TRUE(SetChallenge(keeper, closing, ch));
  }
  struct Case {
    int64_t at;
    std::vector<uint32_t> listed;
  };
  // The cases share one store and a sweep cannot be undone, so the times must rise. At kNow + 499
  // the listing reaches back to kNow and still has challenge 1; at kNow + 500 it starts at kNow +
  // 1 and 1 is gone; at kNow + 600 it starts at kNow + 101 and 2 is gone.
  for (const Case& c : {Case{kNow + kKeep - 1, {1, 2, 3}}, Case{kNow + kKeep, {2, 3}},
                        Case{kNow + kKeep + 100, {3}}}) {
    SCOPED_TRACE(c.at);
    chain::Context at = Ctx(c.at);
    ASSERT_TRUE(SweepRetainedChallenges(keeper, at, c.at, 0));
    auto a = Ask<QueryChallengesResponse>("Challenges", QueryChallengesRequest{}, c.at);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    // The first second still covered is one after the cut: a challenge closed exactly kKeep
    // seconds ago has already been swept.
    EXPECT_EQ(a.response.KeptSinceUnix, c.at - kKeep + 1);
    std::vector<std::string> got, want;
    for (const ChallengeView& v : a.response.Challenges) got.push_back(v.ChallengeId);
    for (uint32_t n : c.listed) want.push_back(IdHex(IdOf(n, 0xc5)));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
