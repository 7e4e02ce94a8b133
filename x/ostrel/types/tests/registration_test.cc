// Registration of "zelk/moderation/v1/ostrel.proto": its 48 types in schema order, then the
// file; the gzipped descriptor it carries; each message's place; and the service handlers.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/proto/registry.h"
#include "platform/proto/service.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/types/module_init.h"

namespace zelk::ostrel {
namespace {

using namespace moderation::v1;

// Unpacks a gzip blob in pieces of up to 4096 bytes. The loop runs while zlib returns Z_OK;
// truncated input ends it with an error code instead of Z_STREAM_END, and the check after the loop
// then fails.
std::string GunzipBlob(core::ByteView gz) {
  z_stream s{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer instead of its own zlib
  // wrapper.
  EXPECT_EQ(inflateInit2(&s, 16 + MAX_WBITS), Z_OK);
  // zlib's next_in pointer is not const by default, although inflate only reads the input, hence
  // the cast.
  s.next_in = const_cast<Bytef*>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    // The buffer size less the space left is what this call produced. Appending before rc is
    // tested keeps the last piece, which arrives together with Z_STREAM_END.
    out.append(buf, sizeof buf - s.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

// The file's messages in their order, as the schema tables list them.
const std::vector<std::string> kMessages = {
    "Params", "ReportKeyEnvelope", "Operator", "ModerationRecord", "BlacklistEntry", "Report",
    "ReportDeposit", "GenesisState", "MsgFreeze", "MsgFreezeResponse", "MsgBlock",
    "MsgBlockResponse", "MsgDeleteIntent", "MsgDeleteIntentResponse", "MsgRestore",
    "MsgRestoreResponse", "MsgDepositReportStake", "MsgDepositReportStakeResponse",
    "MsgWithdrawReportStake", "MsgWithdrawReportStakeResponse", "MsgReport", "MsgReportResponse",
    "MsgWithdrawReport", "MsgWithdrawReportResponse", "MsgResolveReports",
    "MsgResolveReportsResponse", "MsgUpdateOperators", "MsgUpdateOperatorsResponse",
    "MsgUpdateParams", "MsgUpdateParamsResponse", "QueryParamsRequest", "QueryParamsResponse",
    "QueryRecordRequest", "QueryRecordResponse", "QueryRecordsRequest", "QueryRecordsResponse",
    "QueryBlacklistRequest", "QueryBlacklistResponse", "QueryReportRequest",
    "QueryReportResponse", "QueryReportsByIntentRequest", "QueryReportsByIntentResponse",
    "QueryReportsByReporterRequest", "QueryReportsByReporterResponse", "QueryReportsRequest",
    "QueryReportsResponse", "QueryReportStakeRequest", "QueryReportStakeResponse"};

TEST(ModerationRegistrationTest, TypesThenFileInSchemaOrder) {
  // Registration has to run before the registry is read, so the test stops here if it fails.
  ASSERT_TRUE(InitModerationModule().has_value());
  std::vector<std::string> want;
  for (const std::string& m : kMessages) want.push_back("zelk.moderation.v1." + m);
  // The complete list is compared in order, so an extra or moved type fails the test just as a
  // lost one does.
  EXPECT_EQ(proto::RegisteredTypes(), want);
  EXPECT_EQ(proto::RegisteredFiles(),
            std::vector<std::string>{"zelk/moderation/v1/ostrel.proto"});
  auto m = proto::NewMessageByTypeUrl("/zelk.moderation.v1.MsgUpdateParams");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FullName(), "zelk.moderation.v1.MsgUpdateParams");
  // A second initialisation must succeed without registering anything twice: the count stays at
  // 48.
  EXPECT_TRUE(InitModerationModule().has_value());
  EXPECT_EQ(proto::RegisteredTypes().size(), 48u);
}

TEST(ModerationRegistrationTest, PlacesInTheFile) {
  // msg is a reference bound to a temporary message. Brace initialisation of the array extends the
  // life of those temporaries to that of cases, so the loop below may still use them; copying the
  // messages into a local first and returning the references would not.
  struct Place {
    const proto::Message& msg;
    int index;
  } cases[] = {{Params(), 0},           {ReportKeyEnvelope(), 1},     {ModerationRecord(), 3},
               {Report(), 5},           {GenesisState(), 7},          {MsgFreeze(), 8},
               {MsgRestoreResponse(), 15}, {MsgReport(), 20},         {MsgUpdateOperators(), 26},
               {MsgUpdateParamsResponse(), 29}, {QueryParamsRequest(), 30},
               {QueryReportStakeResponse(), 47}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.FullName());
    // A path with a single element means a top-level message, and the element is its position in
    // kMessages, counted from 0: ModerationRecord is 3 and the last message,
    // QueryReportStakeResponse, is 47.
    EXPECT_EQ(c.msg.Descriptor().index_path, std::vector<int>{c.index});
  }
}

TEST(ModerationRegistrationTest, DescriptorDescribesTheSchema) {
  google::protobuf::FileDescriptorProto file;
  // Google's own protobuf library parses the unpacked bytes, so the descriptor is read by
  // something other than the platform's message code.
  ASSERT_TRUE(file.ParseFromString(GunzipBlob(OstrelProtoFileDescriptor())));
  EXPECT_EQ(file.name(), "zelk/moderation/v1/ostrel.proto");
  EXPECT_EQ(file.package(), "zelk.moderation.v1");
  EXPECT_EQ(file.syntax(), "proto3");
  EXPECT_EQ(file.options().go_package(), "zelk-evm/x/ostrel/types");
  ASSERT_EQ(file.message_type_size(), 48);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(file.message_type(i).name(), kMessages[i]);
  // message_type(i) and field(i) count declarations from 0 and are not field numbers. Index 3 is
  // ModerationRecord, 5 is Report and 20 is MsgReport, as in kMessages, and field(9) is the tenth
  // field declared.
  const auto& record = file.message_type(3);
  ASSERT_EQ(record.reserved_range_size(), 1);
  EXPECT_EQ(record.reserved_range(0).start(), 10);
  EXPECT_EQ(record.reserved_name(0), "pre_access_status");
  // Declared order: pre_access_reason (13) before shard_hashes (11).
  EXPECT_EQ(record.field(9).number(), 13);
  EXPECT_EQ(record.field(9).json_name(), "preAccessReason");
  const auto& report = file.message_type(5);
  EXPECT_EQ(report.reserved_name_size(), 2);
  EXPECT_EQ(report.reserved_range(0).start(), 4);
  EXPECT_EQ(file.message_type(20).reserved_range(0).start(), 3);
  ASSERT_EQ(file.service_size(), 2);
  EXPECT_EQ(file.service(0).name(), "Msg");
  EXPECT_EQ(file.service(0).method_size(), 11);
  EXPECT_EQ(file.service(0).method(4).name(), "DepositReportStake");
  EXPECT_EQ(file.service(1).name(), "Query");
  EXPECT_EQ(file.service(1).method_size(), 9);
  // Index 8 is the last of the nine queries. The leading dot marks a fully qualified type name in
  // a descriptor.
  EXPECT_EQ(file.service(1).method(8).input_type(), ".zelk.moderation.v1.QueryReportStakeRequest");
}

// A query server in which only ReportStake gives an answer; the other eight methods fail with
// "unused". The calls counter shows the test whether a request got as far as the server.
class StakeQueries final : public QueryServer {
 public:
  int calls = 0;
// Name is pasted into the request and response types as well as the method. Because of override, a
// name that matches no virtual method of QueryServer does not compile.
#define ZELK_UNUSED_QUERY(Name)                                                         \
  core::Result<Query##Name##Response> Name(const proto::CallContext&,                   \
                                           const Query##Name##Request&) override {      \
    return core::Fail("unused");                                                        \
  }
  ZELK_UNUSED_QUERY(Params)
  ZELK_UNUSED_QUERY(Record)
  ZELK_UNUSED_QUERY(Records)
  ZELK_UNUSED_QUERY(Blacklist)
  ZELK_UNUSED_QUERY(Report)
  ZELK_UNUSED_QUERY(ReportsByIntent)
  ZELK_UNUSED_QUERY(ReportsByReporter)
  ZELK_UNUSED_QUERY(Reports)
#undef ZELK_UNUSED_QUERY
  core::Result<QueryReportStakeResponse> ReportStake(const proto::CallContext&,
                                                     const QueryReportStakeRequest& req) override {
    ++calls;
    QueryReportStakeResponse r;
    // The answer depends on the decoded request: a reporter of "abc" gives 3, so the response
    // proves that the decoded bytes reached the server.
    r.Available = core::BigInt(static_cast<int64_t>(req.Reporter.size()));
    return r;
  }
};

// A handler decodes with the router's function (its failure ends the call before the server)
// and passes the full method path to an interceptor.
TEST(ModerationRegistrationTest, HandlersDecodeThenCallThrough) {
  const proto::ServiceDesc& desc = Query_ServiceDesc();
  EXPECT_EQ(desc.service_name, "zelk.moderation.v1.Query");
  EXPECT_EQ(desc.metadata, "zelk/moderation/v1/ostrel.proto");
  ASSERT_EQ(desc.methods.size(), 9u);
  ASSERT_EQ(desc.methods[8].method_name, "ReportStake");
  StakeQueries server;
  proto::CallContext ctx;
  // The decode function passed in fails at once. The handler must return that same error and leave
  // calls at 0; the empty last argument means no interceptor is given.
  auto refused = desc.methods[8].handler(
      &server, ctx, [](proto::Message&) -> core::Status { return core::Fail("bad bytes"); }, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "bad bytes");
  EXPECT_EQ(server.calls, 0);

  std::string seen;
  proto::UnaryInterceptor intercept = [&](const proto::CallContext& c, proto::Message& req,
                                          const proto::ServerInfo& info,
                                          const proto::UnaryContinuation& next) {
    // full_method is copied into a string so that it can be compared after the call has ended.
    // Returning next's result lets the call go on to the server.
    seen = std::string(info.full_method);
    return next(c, req);
  };
  auto answered = desc.methods[8].handler(
      &server, ctx,
      [](proto::Message& m) -> core::Status {
        // Key 0x0a is field 1 with a length, 0x03 is that length, and the three letters become
        // Reporter.
        return m.Unmarshal(core::Bytes{0x0a, 0x03, 'a', 'b', 'c'});
      },
      intercept);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(seen, "/zelk.moderation.v1.Query/ReportStake");
  EXPECT_EQ(server.calls, 1);
  // 0a 01 33 is field 1 holding the text "3", the length of "abc". 12 01 30 is field 2, an amount
  // the server left unset, which is written as "0".
  EXPECT_EQ(core::HexEncode(*(*answered)->Marshal()), "0a0133" "120130");
}

}  // namespace
}  // namespace zelk::ostrel
