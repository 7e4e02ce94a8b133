// The retrieval start-up in a process of its own: the errors, then the six schema files each
// after its types; each file's gzipped descriptor and each message's place in it; the two
// service descriptors; the handlers' decode and interceptor paths; the application's types
// module.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/registries.h"
#include "platform/core/hex.h"
#include "platform/proto/registry.h"
#include "platform/proto/service.h"
#include "platform/proto/tests/gunzip.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/node.zpb.h"
#include "proto/zelk/retrieval/v1/params.zpb.h"
#include "proto/zelk/retrieval/v1/probe.zpb.h"
#include "proto/zelk/retrieval/v1/query.zpb.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"
#include "x/retrieval/types/module_init.h"

namespace zelk::retrieval {
namespace {

using namespace v1;

// Listed in the order the messages are declared in query.proto. Two tests lean on that order: the
// registration test appends the list as it stands, and the descriptor test compares entry i with
// message i of the file. QueryProbesRequest, for instance, is entry 8 here and has index 8 in
// PlacesInTheirFiles.
const std::vector<std::string> kQueryMessages = {
    "QueryParamsRequest",      "QueryParamsResponse",      "QueryNodeRequest",
    "QueryNodeResponse",       "QueryNodesRequest",        "QueryNodesResponse",
    "QueryOpenProbesRequest",  "QueryOpenProbesResponse",  "QueryProbesRequest",
    "QueryProbesResponse",     "QueryRewardStateRequest",  "QueryRewardStateResponse",
    "QueryProbeAnswererGrantsRequest", "QueryProbeAnswererGrantsResponse"};
// In the declaration order of tx.proto, used in the same two ways. ProbeSample belongs to no
// request and response pair and sits at index 14, so requests have even indexes before it and odd
// ones after it: MsgUpdateParams is 12, MsgSubmitRetrievalProbe is 15.
const std::vector<std::string> kTxMessages = {
    "MsgRegisterRetrievalNode",   "MsgRegisterRetrievalNodeResponse",
    "MsgTopUpRetrievalStake",     "MsgTopUpRetrievalStakeResponse",
    "MsgUpdateRetrievalNode",     "MsgUpdateRetrievalNodeResponse",
    "MsgUnregisterRetrievalNode", "MsgUnregisterRetrievalNodeResponse",
    "MsgWithdrawRetrievalStake",  "MsgWithdrawRetrievalStakeResponse",
    "MsgSlashRetrievalNode",      "MsgSlashRetrievalNodeResponse",
    "MsgUpdateParams",            "MsgUpdateParamsResponse",
    "ProbeSample",                "MsgSubmitRetrievalProbe",
    "MsgSubmitRetrievalProbeResponse", "MsgSetProbeAnswerer",
    "MsgSetProbeAnswererResponse"};

// Unzips an embedded descriptor and parses it as a FileDescriptorProto. The check is an EXPECT
// because gtest's ASSERT macros need a function returning void. A failed parse is therefore
// reported, but the caller carries on with whatever was read.
google::protobuf::FileDescriptorProto FileOf(core::ByteView gz) {
  google::protobuf::FileDescriptorProto file;
  EXPECT_TRUE(file.ParseFromString(proto::testing::Gunzip(gz)));
  return file;
}

TEST(RetrievalRegistrationTest, ErrorsThenFilesEachAfterItsTypes) {
  ASSERT_TRUE(InitRetrievalModule().has_value());
  // The first six names come from genesis, node, params and probe, in the order of their files and
  // then of the messages within each file. The query and tx lists complete the sequence.
  std::vector<std::string> want = {"GenesisState", "ProbeAnswererGrant", "RetrievalNode",
                                   "Params", "Probe", "RewardState"};
  want.insert(want.end(), kQueryMessages.begin(), kQueryMessages.end());
  want.insert(want.end(), kTxMessages.begin(), kTxMessages.end());
  // The package is added after the lists are joined, because the shared lists must keep short
  // names: the descriptor test compares them with message names that carry no package.
  for (std::string& w : want) w = "zelk.retrieval.v1." + w;
  // Compares whole vectors, so a changed order fails, and so does a type that something else in
  // the process has registered. This is why the test needs a process of its own.
  EXPECT_EQ(proto::RegisteredTypes(), want);
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{
                "zelk/retrieval/v1/genesis.proto", "zelk/retrieval/v1/node.proto",
                "zelk/retrieval/v1/params.proto", "zelk/retrieval/v1/probe.proto",
                "zelk/retrieval/v1/query.proto", "zelk/retrieval/v1/tx.proto"}));
  // 1310 is the last code of the error table, and 1308 is a gap in its numbering, so the pair
  // checks both that the errors were registered and that the gap stayed empty.
  const auto* e = chain::GlobalErrorRegistry().Find("retrieval", 1310);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(chain::GlobalErrorRegistry().Find("retrieval", 1308), nullptr);
  EXPECT_TRUE(InitRetrievalModule().has_value());  // once: the first result again
  // 6 messages from the first four files, 14 from query and 19 from tx make 39. The same total
  // after a second start-up shows that nothing was registered twice.
  EXPECT_EQ(proto::RegisteredTypes().size(), 39u);
  auto m = proto::NewMessageByTypeUrl("/zelk.retrieval.v1.MsgSetProbeAnswerer");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FullName(), "zelk.retrieval.v1.MsgSetProbeAnswerer");
}

TEST(RetrievalRegistrationTest, PlacesInTheirFiles) {
  // The reference member binds to temporaries in the table below. Brace initialisation of an
  // aggregate extends their lives to that of the array, so Place must stay an aggregate: with a
  // constructor taking the reference, the messages would be gone before the loop reads them.
  struct Place {
    const proto::Message& msg;
    int index;
  } cases[] = {{GenesisState(), 0},       {ProbeAnswererGrant(), 1}, {RetrievalNode(), 0},
               {Params(), 0},             {Probe(), 0},              {RewardState(), 1},
               {QueryParamsRequest(), 0}, {QueryProbesRequest(), 8},
               {QueryProbeAnswererGrantsResponse(), 13},
               {MsgRegisterRetrievalNode(), 0}, {MsgWithdrawRetrievalStakeResponse(), 9},
               {MsgSlashRetrievalNode(), 10},   {ProbeSample(), 14},
               {MsgSetProbeAnswererResponse(), 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.FullName());
    // The path has a single element because these messages are declared at the top level of their
    // files. The number is the message's position in its file, counted from 0.
    EXPECT_EQ(c.msg.Descriptor().index_path, std::vector<int>{c.index});
  }
  // Compares addresses, not contents: the message's descriptor must point at the very buffer the
  // file's accessor returns, and an equal copy would fail.
  EXPECT_EQ(Probe().Descriptor().compressed_file.data(), ProbeProtoFileDescriptor().data());
}

TEST(RetrievalRegistrationTest, DescriptorsDescribeTheSchemas) {
  const auto genesis = FileOf(GenesisProtoFileDescriptor());
  EXPECT_EQ(genesis.package(), "zelk.retrieval.v1");
  EXPECT_EQ(genesis.syntax(), "proto3");
  EXPECT_EQ(genesis.options().go_package(), "zelk-evm/x/retrieval/types");
  ASSERT_EQ(genesis.dependency_size(), 4);
  EXPECT_EQ(genesis.dependency(1), "zelk/retrieval/v1/params.proto");
  EXPECT_EQ(genesis.dependency(2), "zelk/retrieval/v1/node.proto");
  EXPECT_EQ(genesis.dependency(3), "zelk/retrieval/v1/probe.proto");
  const auto& state = genesis.message_type(0);
  // field() takes a position while number() is the number used on the wire. The fifth declared
  // field has position 4 and number 10.
  EXPECT_EQ(state.field(4).number(), 10);
  EXPECT_EQ(state.field(4).json_name(), "probeAnswererGrants");
  ASSERT_EQ(state.reserved_range_size(), 5);
  EXPECT_EQ(state.reserved_name_size(), 5);

  const auto params = FileOf(ParamsProtoFileDescriptor());
  const auto& p = params.message_type(0);
  // Positions and numbers part ways here because of the reserved gaps: position 7 has number 12
  // and position 9 has number 21.
  ASSERT_EQ(p.field_size(), 10);
  EXPECT_EQ(p.field(7).name(), "probe_sample_count");
  EXPECT_EQ(p.field(7).number(), 12);
  EXPECT_EQ(p.field(8).json_name(), "operatorBondWei");
  EXPECT_EQ(p.field(9).number(), 21);
  EXPECT_EQ(p.reserved_name_size(), 11);
  // Reserved 8 to 11 and 13 to 19.
  int reserved = 0;
  // The end of a message's reserved range is exclusive, so end minus start is its width. 8 to 11
  // gives 12 - 8 = 4 and 13 to 19 gives 20 - 13 = 7, together 11. Summing widths gives the same
  // answer whether the numbers are reserved singly or as ranges.
  for (const auto& r : p.reserved_range()) reserved += r.end() - r.start();
  EXPECT_EQ(reserved, 11);

  const auto node = FileOf(NodeProtoFileDescriptor());
  EXPECT_EQ(node.message_type(0).field(5).json_name(), "registeredAtUnix");
  const auto probe = FileOf(ProbeProtoFileDescriptor());
  EXPECT_EQ(probe.dependency_size(), 0);
  EXPECT_EQ(probe.message_type(1).reserved_name(2), "usage_sequence");

  const auto query = FileOf(QueryProtoFileDescriptor());
  ASSERT_EQ(query.dependency_size(), 5);
  EXPECT_EQ(query.dependency(4), "zelk/retrieval/v1/genesis.proto");
  ASSERT_EQ(query.message_type_size(), 14);
  // The size assertion above keeps both indexes within bounds; with an EXPECT there, a shorter
  // file would be read past its end.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(query.message_type(i).name(), kQueryMessages[i]);
  EXPECT_EQ(query.message_type(8).field(2).json_name(), "answeredOnly");
  ASSERT_EQ(query.service_size(), 1);
  EXPECT_EQ(query.service(0).method_size(), 7);
  EXPECT_FALSE(query.service(0).has_options());

  const auto tx = FileOf(TxProtoFileDescriptor());
  ASSERT_EQ(tx.message_type_size(), 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(tx.message_type(i).name(), kTxMessages[i]);
  EXPECT_EQ(tx.dependency(1), "zelk/retrieval/v1/params.proto");
  // Index 15 is MsgSubmitRetrievalProbe and 16 its response, one later than pairs alone would
  // give, because ProbeSample takes 14.
  EXPECT_EQ(tx.message_type(15).field(4).json_name(), "merklePath");
  EXPECT_EQ(tx.message_type(16).field(3).json_name(), "samplesVerified");
  ASSERT_EQ(tx.service_size(), 1);
  EXPECT_EQ(tx.service(0).name(), "Msg");
  // Tests just the presence of options, in contrast to the Query service, which has none. Options
  // whose extension is not linked in are kept as unknown fields, so the check does not depend on
  // linking it.
  EXPECT_TRUE(tx.service(0).has_options());
}

TEST(RetrievalRegistrationTest, ServiceDescriptors) {
  const proto::ServiceDesc& msg = Msg_ServiceDesc();
  EXPECT_EQ(msg.service_name, "zelk.retrieval.v1.Msg");
  EXPECT_EQ(msg.handler_type, "zelk.retrieval.v1.MsgServer");
  EXPECT_EQ(msg.metadata, "zelk/retrieval/v1/tx.proto");
  // The order of the methods is checked as well as their names, since the handler test below picks
  // its method by index.
  std::vector<std::string> names;
  for (const auto& m : msg.methods) names.emplace_back(m.method_name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "RegisterRetrievalNode", "TopUpRetrievalStake", "UpdateRetrievalNode",
                       "UnregisterRetrievalNode", "WithdrawRetrievalStake", "SlashRetrievalNode",
                       "UpdateParams", "SubmitRetrievalProbe", "SetProbeAnswerer"}));
  const proto::ServiceDesc& query = Query_ServiceDesc();
  EXPECT_EQ(query.service_name, "zelk.retrieval.v1.Query");
  EXPECT_EQ(query.metadata, "zelk/retrieval/v1/query.proto");
  names.clear();
  for (const auto& m : query.methods) names.emplace_back(m.method_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Params", "Node", "Nodes", "OpenProbes", "Probes",
                                             "RewardState", "ProbeAnswererGrants"}));
  // The constant is a slash, the service name, a slash and the method name. An interceptor
  // receives the same spelling in full_method, as the handler test checks.
  EXPECT_EQ(kMsg_SubmitRetrievalProbe_FullMethodName,
            "/zelk.retrieval.v1.Msg/SubmitRetrievalProbe");
  EXPECT_EQ(kQuery_ProbeAnswererGrants_FullMethodName,
            "/zelk.retrieval.v1.Query/ProbeAnswererGrants");
}

// Answers a probe with the count of the request's samples; the other methods are unused.
class ProbeServer final : public MsgServer {
 public:
  // Lets a test tell whether a handler reached the server at all.
  int calls = 0;
// Pastes Name into the request and response types, so it fits methods whose messages are called
// Msg<Name> and Msg<Name>Response. Each stub fails, so a call routed to the wrong method cannot
// pass for an answer.
#define ZELK_UNUSED_MSG(Name)                                                         \
  core::Result<Msg##Name##Response> Name(const proto::CallContext&, const Msg##Name&) \
      override {                                                                      \
    return core::Fail("unused");                                                      \
  }
  // These eight stubs and SubmitRetrievalProbe below cover the nine methods of the Msg service.
  ZELK_UNUSED_MSG(RegisterRetrievalNode)
  ZELK_UNUSED_MSG(TopUpRetrievalStake)
  ZELK_UNUSED_MSG(UpdateRetrievalNode)
  ZELK_UNUSED_MSG(UnregisterRetrievalNode)
  ZELK_UNUSED_MSG(WithdrawRetrievalStake)
  ZELK_UNUSED_MSG(SlashRetrievalNode)
  ZELK_UNUSED_MSG(UpdateParams)
  ZELK_UNUSED_MSG(SetProbeAnswerer)
#undef ZELK_UNUSED_MSG
  core::Result<MsgSubmitRetrievalProbeResponse> SubmitRetrievalProbe(
      const proto::CallContext&, const MsgSubmitRetrievalProbe& req) override {
    ++calls;
    MsgSubmitRetrievalProbeResponse r;
    // The id is echoed so that the test can see from the response which request arrived.
    r.ProbeId = req.ProbeId;
    r.SamplesVerified = static_cast<uint32_t>(req.Samples.size());
    return r;
  }
};

TEST(RetrievalRegistrationTest, HandlersDecodeThenCallThrough) {
  const proto::MethodDesc& submit = Msg_ServiceDesc().methods[7];
  // Guards the index above: if the methods were reordered, the casts and bytes below would belong
  // to another message.
  ASSERT_EQ(submit.method_name, "SubmitRetrievalProbe");
  ProbeServer server;
  proto::CallContext ctx;
  int intercepted = 0;
  proto::UnaryInterceptor count = [&](const proto::CallContext& c, proto::Message& req,
                                      const proto::ServerInfo&,
                                      const proto::UnaryContinuation& next) {
    ++intercepted;
    return next(c, req);
  };
  // The decoder fails, so the handler must return that error as it is, before the interceptor or
  // the server runs. Both counters staying at 0 proves it.
  auto refused = submit.handler(
      &server, ctx, [](proto::Message&) -> core::Status { return core::Fail("bad bytes"); },
      count);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "bad bytes");
  EXPECT_EQ(server.calls, 0);
  EXPECT_EQ(intercepted, 0);

  // The interceptor hands the continuation a request of its own; the server answers that one.
  std::string seen;
  proto::UnaryInterceptor replace = [&](const proto::CallContext& c, proto::Message& req,
                                        const proto::ServerInfo& info,
                                        const proto::UnaryContinuation& next) {
    seen = std::string(info.full_method);
    // The cast relies on the handler having created a MsgSubmitRetrievalProbe for the decoder to
    // fill.
    EXPECT_EQ(static_cast<MsgSubmitRetrievalProbe&>(req).ProbeId, "p");
    // A local is enough here, because next is called and its result obtained before the
    // interceptor returns.
    MsgSubmitRetrievalProbe other;
    other.ProbeId = "q";
    other.Samples.resize(2);
    return next(c, other);
  };
  // The bytes decode as field 3, length-delimited (0x1a = 3 * 8 + 2), length 1, text "p", which is
  // the ProbeId.
  auto answered = submit.handler(
      &server, ctx,
      [](proto::Message& m) -> core::Status { return m.Unmarshal(core::Bytes{0x1a, 0x01, 'p'}); },
      replace);
  ASSERT_TRUE(answered.has_value()) << answered.error().Text();
  EXPECT_EQ(seen, "/zelk.retrieval.v1.Msg/SubmitRetrievalProbe");
  // One call, not two, since the refused request above never got here.
  EXPECT_EQ(server.calls, 1);
  // 0a 01 71 is field 1 with the text "q", and 20 02 is field 4 with the value 2. Both come from
  // the interceptor's own request; the decoded one would have given "p" and no samples.
  EXPECT_EQ(core::HexEncode(*(*answered)->Marshal()), "0a0171" "2002");

  // Without an interceptor the decoded request goes straight to the server.
  auto direct = submit.handler(
      &server, ctx,
      [](proto::Message& m) -> core::Status { return m.Unmarshal(core::Bytes{0x1a, 0x01, 'p'}); },
      {});
  ASSERT_TRUE(direct.has_value());
  // The id is the decoded "p". The request has no samples, and proto3 leaves a zero count out, so
  // no field 4 follows.
  EXPECT_EQ(core::HexEncode(*(*direct)->Marshal()), "0a0170");
}

TEST(RetrievalRegistrationTest, TheApplicationsTypesModule) {
  // A fresh set of registries, apart from the global one that the start-up fills, so the module
  // can register the same error codes here and the count of 9 is its own.
  chain::Registries registries;
  RetrievalTypesModule module;
  EXPECT_EQ(module.Name(), "retrieval");
  ASSERT_TRUE(module.RegisterInterfaces(registries).has_value());
  EXPECT_NE(registries.Errors().Find("retrieval", 1301), nullptr);
  EXPECT_EQ(registries.Errors().All().size(), 9u);
  // Types only: nothing is a transaction message, nothing has an amino name or a genesis.
  EXPECT_FALSE(registries.Interfaces().IsImplementation(
      chain::kMsgInterface, "/zelk.retrieval.v1.MsgRegisterRetrievalNode"));
  EXPECT_FALSE(module.DefaultGenesis().has_value());
  EXPECT_TRUE(module.StoreKeys().empty());
}

}  // namespace
}  // namespace zelk::retrieval
