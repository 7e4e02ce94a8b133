// The storage Query service: its description record, one handler per method in schema order,
// the decoded request that reaches the server (directly or through an interceptor), the
// shared response of Receipts and ReceiptsByShard, and errors passed unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/proto/registry.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::DecodeHex;

using proto::CallContext;
using proto::CallResult;
using proto::Message;
using proto::ServerInfo;
using proto::UnaryContinuation;

// Method, request and response message of each method, in schema order.
struct Method {
  // The bare method name, as it stands in the description and at the end of the full method name.
  const char* name;
  // Message names without their package; the tests put "zelk.storage." in front before they look
  // up or compare a type.
  const char* request;
  const char* response;
};
// The order matters: the tests use one index for both this table and the methods of
// Query_ServiceDesc(), so a row in the wrong place pairs a handler with another method's names.
// ReceiptsByShard is the one row whose response is not named after its method.
const std::vector<Method> kQueryMethods = {
    {"Intent", "QueryIntentRequest", "QueryIntentResponse"},
    {"CommitSummary", "QueryCommitSummaryRequest", "QueryCommitSummaryResponse"},
    {"Params", "QueryParamsRequest", "QueryParamsResponse"},
    {"IntentView", "QueryIntentViewRequest", "QueryIntentViewResponse"},
    {"UserIntents", "QueryUserIntentsRequest", "QueryUserIntentsResponse"},
    {"UploadSession", "QueryUploadSessionRequest", "QueryUploadSessionResponse"},
    {"UserUploadSessions", "QueryUserUploadSessionsRequest", "QueryUserUploadSessionsResponse"},
    {"IntentsByRoot", "QueryIntentsByRootRequest", "QueryIntentsByRootResponse"},
    {"Receipts", "QueryReceiptsRequest", "QueryReceiptsResponse"},
    {"ReceiptsByShard", "QueryReceiptsByShardRequest", "QueryReceiptsResponse"},
    {"MinerView", "QueryMinerViewRequest", "QueryMinerViewResponse"},
    {"Miners", "QueryMinersRequest", "QueryMinersResponse"},
    {"RewardPools", "QueryRewardPoolsRequest", "QueryRewardPoolsResponse"},
    {"Challenges", "QueryChallengesRequest", "QueryChallengesResponse"},
    {"Epoch", "QueryEpochRequest", "QueryEpochResponse"},
    {"KeyEnvelopes", "QueryKeyEnvelopesRequest", "QueryKeyEnvelopesResponse"},
    {"Envelope", "QueryEnvelopeRequest", "QueryEnvelopeResponse"},
    {"RepairTasks", "QueryRepairTasksRequest", "QueryRepairTasksResponse"},
    {"RepairTask", "QueryRepairTaskRequest", "QueryRepairTaskResponse"},
    {"DeleteTasks", "QueryDeleteTasksRequest", "QueryDeleteTasksResponse"},
    {"MiningRewards", "QueryMiningRewardsRequest", "QueryMiningRewardsResponse"},
    {"Solvency", "QuerySolvencyRequest", "QuerySolvencyResponse"},
    {"ChainStats", "QueryChainStatsRequest", "QueryChainStatsResponse"},
    {"MinerExitStatus", "QueryMinerExitStatusRequest", "QueryMinerExitStatusResponse"},
    {"Collection", "QueryCollectionRequest", "QueryCollectionResponse"},
    {"UserCollections", "QueryUserCollectionsRequest", "QueryUserCollectionsResponse"},
    {"CollectionRecords", "QueryCollectionRecordsRequest", "QueryCollectionRecordsResponse"},
    {"Record", "QueryRecordRequest", "QueryRecordResponse"},
};

// Records each call and the encoding of the request it got; answers with an empty response,
// or with `fail` when it is set.
class FakeQueryServer final : public QueryServer {
 public:
// Defines one override: #M turns the method name into the string that is logged. The call and the
// request are recorded before `fail` is looked at, so a failing call leaves the same trace as a
// successful one.
#define FAKE_QUERY(M, Req, Resp)                                          \
  core::Result<Resp> M(const CallContext&, const Req& request) override { \
    calls.push_back(#M);                                                  \
    request_hex = core::HexEncode(request.Marshal().value());             \
    if (!fail.empty()) return core::Fail(fail);                           \
    return Resp();                                                        \
  }
  // These 27 overrides and the separate RepairTask below make up the 28 methods of the table.
  // ReceiptsByShard is given the Receipts response type.
  FAKE_QUERY(Intent, QueryIntentRequest, QueryIntentResponse)
  FAKE_QUERY(CommitSummary, QueryCommitSummaryRequest, QueryCommitSummaryResponse)
  FAKE_QUERY(Params, QueryParamsRequest, QueryParamsResponse)
  FAKE_QUERY(IntentView, QueryIntentViewRequest, QueryIntentViewResponse)
  FAKE_QUERY(UserIntents, QueryUserIntentsRequest, QueryUserIntentsResponse)
  FAKE_QUERY(UploadSession, QueryUploadSessionRequest, QueryUploadSessionResponse)
  FAKE_QUERY(UserUploadSessions, QueryUserUploadSessionsRequest, QueryUserUploadSessionsResponse)
  FAKE_QUERY(IntentsByRoot, QueryIntentsByRootRequest, QueryIntentsByRootResponse)
  FAKE_QUERY(Receipts, QueryReceiptsRequest, QueryReceiptsResponse)
  FAKE_QUERY(ReceiptsByShard, QueryReceiptsByShardRequest, QueryReceiptsResponse)
  FAKE_QUERY(MinerView, QueryMinerViewRequest, QueryMinerViewResponse)
  FAKE_QUERY(Miners, QueryMinersRequest, QueryMinersResponse)
  FAKE_QUERY(RewardPools, QueryRewardPoolsRequest, QueryRewardPoolsResponse)
  FAKE_QUERY(Challenges, QueryChallengesRequest, QueryChallengesResponse)
  FAKE_QUERY(Epoch, QueryEpochRequest, QueryEpochResponse)
  FAKE_QUERY(KeyEnvelopes, QueryKeyEnvelopesRequest, QueryKeyEnvelopesResponse)
  FAKE_QUERY(Envelope, QueryEnvelopeRequest, QueryEnvelopeResponse)
  FAKE_QUERY(RepairTasks, QueryRepairTasksRequest, QueryRepairTasksResponse)
  FAKE_QUERY(DeleteTasks, QueryDeleteTasksRequest, QueryDeleteTasksResponse)
  FAKE_QUERY(MiningRewards, QueryMiningRewardsRequest, QueryMiningRewardsResponse)
  FAKE_QUERY(Solvency, QuerySolvencyRequest, QuerySolvencyResponse)
  FAKE_QUERY(ChainStats, QueryChainStatsRequest, QueryChainStatsResponse)
  FAKE_QUERY(MinerExitStatus, QueryMinerExitStatusRequest, QueryMinerExitStatusResponse)
  FAKE_QUERY(Collection, QueryCollectionRequest, QueryCollectionResponse)
  FAKE_QUERY(UserCollections, QueryUserCollectionsRequest, QueryUserCollectionsResponse)
  FAKE_QUERY(CollectionRecords, QueryCollectionRecordsRequest, QueryCollectionRecordsResponse)
  FAKE_QUERY(Record, QueryRecordRequest, QueryRecordResponse)
#undef FAKE_QUERY

  // Answers with the task it was asked for, in status "claimed".
  core::Result<QueryRepairTaskResponse> RepairTask(const CallContext&,
                                                   const QueryRepairTaskRequest& request) override {
    // The same steps in the same order as in the macro, so that tests can treat this method like
    // the others.
    calls.push_back("RepairTask");
    request_hex = core::HexEncode(request.Marshal().value());
    if (!fail.empty()) return core::Fail(fail);
    QueryRepairTaskResponse r;
    // Copying the id into the answer lets a test prove that the response was built from the
    // decoded request and not just returned empty.
    r.Task.TaskId = request.TaskId;
    r.Task.Status = "claimed";
    return r;
  }

  // Names in the order of the calls. It grows over the life of the object, so a test that looks at
  // single calls has to clear it between them.
  std::vector<std::string> calls;
  // Holds the latest request only, encoded again from the decoded message. It therefore shows what
  // the server understood, not the raw bytes that were sent.
  std::string request_hex;
  // An empty string means success; other text becomes the error of each call until it is changed.
  std::string fail;
};

TEST(QueryServiceTest, DescriptionRecord) {
  const proto::ServiceDesc& d = Query_ServiceDesc();
  EXPECT_EQ(d.service_name, "zelk.storage.Query");
  EXPECT_EQ(d.handler_type, "zelk.storage.QueryServer");
  EXPECT_EQ(d.metadata, "zelk/storage/query.proto");
  // Both sizes are asserted before the loop, which indexes the two lists together and would
  // otherwise run past the shorter one.
  ASSERT_EQ(d.methods.size(), 28u);
  ASSERT_EQ(kQueryMethods.size(), 28u);
  for (size_t i = 0; i < kQueryMethods.size(); ++i) {
    SCOPED_TRACE(kQueryMethods[i].name);
    EXPECT_EQ(d.methods[i].method_name, kQueryMethods[i].name);
    EXPECT_NE(d.methods[i].handler, nullptr);
  }
  // A second call must return the same object. The registration test relies on this when it
  // compares addresses.
  EXPECT_EQ(&Query_ServiceDesc(), &d);
  EXPECT_EQ(kQuery_CollectionRecords_FullMethodName, "/zelk.storage.Query/CollectionRecords");
  EXPECT_EQ(kQuery_ReceiptsByShard_FullMethodName, "/zelk.storage.Query/ReceiptsByShard");
}

// Calls each handler by its position in the description with an empty request, and checks both
// sides of the interceptor: what it is told about the call, and what the server and the caller get
// after it continues.
TEST(QueryServiceTest, EveryHandlerReachesItsOperationThroughTheInterceptor) {
  // Registration comes before the loop, which creates request messages from their full names.
  ASSERT_TRUE(RegisterQueryProtoFile().has_value());
  FakeQueryServer server;
  for (size_t i = 0; i < kQueryMethods.size(); ++i) {
    const Method& want = kQueryMethods[i];
    SCOPED_TRACE(want.name);
    // These are declared anew for each method, so a value seen for one cannot satisfy the checks
    // of the next.
    std::string seen_method;
    std::string seen_request;
    proto::ServiceServer* seen_server = nullptr;
    bool server_called_before_interceptor = false;
    proto::UnaryInterceptor interceptor = [&](const CallContext& ctx, Message& req,
                                              const ServerInfo& info,
                                              const UnaryContinuation& next) {
      // The log is cleared just before the handler runs, so an entry at this point would mean the
      // server was called ahead of the interceptor.
      server_called_before_interceptor = !server.calls.empty();
      seen_method = info.full_method;
      seen_server = info.server;
      seen_request = req.FullName();
      // Passing control on is what reaches the server; its result becomes the handler's result.
      return next(ctx, req);
    };
    // Without this the calls of earlier methods would set the flag above and break the comparison
    // with a single name.
    server.calls.clear();
    CallResult r =
        Query_ServiceDesc().methods[i].handler(&server, CallContext(), DecodeHex(""), interceptor);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // The flag would also stay false if the interceptor did not run at all. The next check covers
    // that case, since seen_method would then be empty.
    EXPECT_FALSE(server_called_before_interceptor);
    EXPECT_EQ(seen_method, std::string("/zelk.storage.Query/") + want.name);
    EXPECT_EQ(seen_server, &server);
    EXPECT_EQ(seen_request, std::string("zelk.storage.") + want.request);
    // The whole log is compared, so a handler that called its operation twice or called a second
    // one would fail too.
    EXPECT_EQ(server.calls, std::vector<std::string>{want.name});
    // An all-empty request (the listing's filter, held by value, is written even when empty).
    std::unique_ptr<Message> empty = proto::NewMessage(std::string("zelk.storage.") + want.request);
    ASSERT_NE(empty, nullptr);
    // The expected bytes come from a default message of the request type, so no per-method hex is
    // needed; for CollectionRecords they are 1200.
    EXPECT_EQ(server.request_hex, core::HexEncode(empty->Marshal().value()));
    // A result can hold a value and that value can still be a null pointer, so this is checked
    // before the name is read.
    ASSERT_NE(*r, nullptr);
    EXPECT_EQ((*r)->FullName(), std::string("zelk.storage.") + want.response);
  }
}

// The input runs through fields 1 to 5: a varint, three bytes of text, four fixed bytes (1d),
// eight fixed bytes (21), and a group opened by 2b and closed by 2c with one field inside. Each
// must be passed over by its exact size for the next tag to be found.
TEST(QueryServiceTest, RequestsWithoutFieldsSkipWhatTheyAreGiven) {
  // Well-formed fields of every wire type: all unknown to a request without fields.
  const std::string fields =
      "0801"
      "1203616263"
      "1d01020304"
      "210102030405060708"
      "2b0801"
      "2c";
  FakeQueryServer server;
  for (const char* name : {"Params", "RewardPools", "Epoch", "Solvency", "ChainStats"}) {
    SCOPED_TRACE(name);
    for (const proto::MethodDesc& m : Query_ServiceDesc().methods) {
      // The method is found by name, so this test does not depend on the order of the table.
      if (m.method_name != name) continue;
      // The expected result is an empty string, so a marker is put in first. If the server were
      // not reached, the marker would stay and the check would fail.
      server.request_hex = "unset";
      CallResult r = m.handler(&server, CallContext(), DecodeHex(fields), nullptr);
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(server.request_hex, "");
    }
  }
  // One call for each name. This also catches a name that matches no method, for which the inner
  // loop would check nothing.
  EXPECT_EQ(server.calls.size(), 5u);
}

TEST(QueryServiceTest, WithoutInterceptorTheServerGetsTheDecodedRequest) {
  FakeQueryServer server;
  // The id has 7 + 64 + 4 = 75 characters. That is below 128, so its length fits in the single
  // byte 4b that is built by hand below; a longer id of 128 or more would need a two-byte length.
  const std::string task = "repair_" + std::string(64, 'a') + ":0:5";
  const std::string request = "0a" +
                              core::HexEncode(core::Bytes{static_cast<uint8_t>(task.size())}) +
                              core::HexEncode(core::AsBytes(task));
  CallResult r = Query_RepairTask_Handler(&server, CallContext(), DecodeHex(request), nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(server.request_hex, request);
  // The response comes back as a base class pointer, and the cast gives null if the handler
  // returned another type.
  auto* resp = dynamic_cast<QueryRepairTaskResponse*>(r->get());
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->Task.TaskId, task);
  EXPECT_EQ(resp->Task.Status, "claimed");

  // The filter of a record listing reaches the server whole.
  CallResult c = Query_CollectionRecords_Handler(&server, CallContext(),
                                                 DecodeHex("0a0163"
                                                           "120b30ffffffffffffffffff01"),
                                                 nullptr);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  // The filter is 0b = 11 bytes long: tag 30 and the ten-byte varint of -1. Equal hex shows that
  // the negative value went through decoding and encoding without being cut.
  EXPECT_EQ(server.request_hex, "0a0163120b30ffffffffffffffffff01");
}

TEST(QueryServiceTest, ReceiptsByShardAnswersInTheReceiptsResponse) {
  FakeQueryServer server;
  // Both handlers get the same bytes, so a difference between the calls can come only from the
  // handlers.
  CallResult by_shard =
      Query_ReceiptsByShard_Handler(&server, CallContext(), DecodeHex("0a0161"), nullptr);
  CallResult by_intent =
      Query_Receipts_Handler(&server, CallContext(), DecodeHex("0a0161"), nullptr);
  ASSERT_TRUE(by_shard.has_value());
  ASSERT_TRUE(by_intent.has_value());
  EXPECT_NE(dynamic_cast<QueryReceiptsResponse*>(by_shard->get()), nullptr);
  EXPECT_EQ((*by_shard)->FullName(), (*by_intent)->FullName());
  // The shared response type must not hide a mix-up of operations: the log shows that each handler
  // reached its own method.
  EXPECT_EQ(server.calls, (std::vector<std::string>{"ReceiptsByShard", "Receipts"}));
}

TEST(QueryServiceTest, ErrorsPassUnchanged) {
  FakeQueryServer server;
  // A request that does not decode: the server is never reached.
  CallResult bad = Query_RepairTasks_Handler(&server, CallContext(), DecodeHex("18"), nullptr);
  // The input 18 is the tag of field 3 with no value after it, so the data ends inside the field.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "unexpected EOF");
  // The same field number with wire type 2: the tag is known, but a limit has to be a varint.
  CallResult wrong = Query_RepairTasks_Handler(&server, CallContext(), DecodeHex("1a00"), nullptr);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "proto: wrong wireType = 2 for field Limit");
  // Covers both failed requests above, as the log has not been cleared since the server was made.
  EXPECT_TRUE(server.calls.empty());

  // Stays set for the rest of the test, so from here on any call that reached the server would
  // return this text.
  server.fail = "repair task repair_x not found";
  // The server's error takes two paths, straight from the handler and back through an interceptor
  // that only passes the call on. The text must be the same on both.
  for (bool with_interceptor : {false, true}) {
    SCOPED_TRACE(with_interceptor);
    proto::UnaryInterceptor pass = [](const CallContext& ctx, Message& req, const ServerInfo&,
                                      const UnaryContinuation& next) { return next(ctx, req); };
    CallResult r = Query_RepairTask_Handler(&server, CallContext(), DecodeHex(""),
                                            with_interceptor ? pass : nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "repair task repair_x not found");
  }

  // An interceptor's own error reaches the caller as it is.
  proto::UnaryInterceptor refuse = [](const CallContext&, Message&, const ServerInfo&,
                                      const UnaryContinuation&) -> CallResult {
    // Returns without using its continuation, so the call ends here. The text differs from
    // server.fail, which shows whose error the caller received.
    return core::Fail("query refused");
  };
  // The two failing calls above were logged as well, so the log has to be emptied before it can
  // show that the refused call did not reach the server.
  server.calls.clear();
  CallResult r = Query_Params_Handler(&server, CallContext(), DecodeHex(""), refuse);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "query refused");
  EXPECT_TRUE(server.calls.empty());

  // No server: an error naming the method, not a crash.
  CallResult none = Query_Epoch_Handler(nullptr, CallContext(), DecodeHex(""), nullptr);
  ASSERT_FALSE(none.has_value());
  // The text starts with the full method name, so the caller can tell which call had no server
  // behind it.
  EXPECT_EQ(none.error().Text(), "/zelk.storage.Query/Epoch: no server");
}

// Addresses are compared and not contents: the registrar must be handed the one shared description
// and the caller's own server object.
TEST(QueryServiceTest, RegisterHandsOverTheDescriptionAndServer) {
  proto::testing::KeepingRegistrar registrar;
  FakeQueryServer server;
  RegisterQueryServer(registrar, &server);
  EXPECT_EQ(registrar.got_desc, &Query_ServiceDesc());
  EXPECT_EQ(registrar.got_server, &server);
}

}  // namespace
}  // namespace zelk::storage
