// The blacklist start-up in a process of its own: the errors, then the five schema files each
// after its types; the descriptors; the two service descriptors and a handler; the
// application's types module.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/registries.h"
#include "platform/core/hex.h"
#include "platform/proto/registry.h"
#include "platform/proto/service.h"
#include "platform/proto/tests/gunzip.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/query.zpb.h"
#include "proto/zelk/txblacklist/v1/surface_pause.zpb.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"
#include "x/txblacklist/types/module_init.h"

namespace zelk::txblacklist {
namespace {

using namespace v1;

// A failed parse is recorded without ending the test, so the caller goes on to read whatever the
// parse left in `file`.
google::protobuf::FileDescriptorProto ReadFile(core::ByteView gz) {
  google::protobuf::FileDescriptorProto file;
  EXPECT_TRUE(file.ParseFromString(proto::testing::Gunzip(gz)));
  return file;
}

// Compares the process-wide registries with exact lists, so a type or file registered by another
// module in this process would make it fail. The types are expected file by file in the order of
// the files below: one from genesis, one from params, eight from query, one from surface_pause and
// eight from tx, 19 in all.
TEST(TxBlacklistRegistrationTest, ErrorsThenFilesEachAfterItsTypes) {
  ASSERT_TRUE(InitTxBlacklistModule().has_value());
  std::vector<std::string> want = {
      "GenesisState",           "Params",
      "QueryParamsRequest",     "QueryParamsResponse",
      "QueryBlacklistRequest",  "QueryBlacklistResponse",
      "QueryPausedRequest",     "QueryPausedResponse",
      "QuerySurfacePauseRequest", "QuerySurfacePauseResponse",
      "SurfacePause",           "MsgUpdateTxBlacklist",
      "MsgUpdateTxBlacklistResponse", "MsgSetChainPaused",
      "MsgSetChainPausedResponse", "MsgSetSurfacePaused",
      "MsgSetSurfacePausedResponse", "MsgUpdateParams",
      "MsgUpdateParamsResponse"};
  // The names above are short; the registry holds them with the package in front, as in
  // "zelk.txblacklist.v1.Params".
  for (std::string& w : want) w = "zelk.txblacklist.v1." + w;
  EXPECT_EQ(proto::RegisteredTypes(), want);
  // The files are expected in the order of their names, so genesis.proto comes first although its
  // state holds the parameters and the surface pause.
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{
                "zelk/txblacklist/v1/genesis.proto", "zelk/txblacklist/v1/params.proto",
                "zelk/txblacklist/v1/query.proto", "zelk/txblacklist/v1/surface_pause.proto",
                "zelk/txblacklist/v1/tx.proto"}));
  const auto* paused = chain::GlobalErrorRegistry().Find("txblacklist", 1205);
  ASSERT_NE(paused, nullptr);
  // A second start-up must succeed and add nothing: the count stays at 19 rather than doubling.
  EXPECT_TRUE(InitTxBlacklistModule().has_value());
  EXPECT_EQ(proto::RegisteredTypes().size(), 19u);
}

// Ties the generated types to the compressed schema files. An index path is the zero-based place
// of a message in its own file, so a message inserted or moved in a schema shifts the numbers
// here.
TEST(TxBlacklistRegistrationTest, DescriptorsAndPlaces) {
  EXPECT_EQ(SurfacePause().Descriptor().index_path, std::vector<int>{0});
  // tx.proto lists each request followed by its response, so the third request has index 2 * 2 = 4
  // and the last response has index 7.
  EXPECT_EQ(MsgSetSurfacePaused().Descriptor().index_path, std::vector<int>{4});
  EXPECT_EQ(MsgUpdateParamsResponse().Descriptor().index_path, std::vector<int>{7});
  EXPECT_EQ(QuerySurfacePauseResponse().Descriptor().index_path, std::vector<int>{7});

  const auto genesis = ReadFile(GenesisProtoFileDescriptor());
  EXPECT_EQ(genesis.options().go_package(), "zelk-evm/x/txblacklist/types");
  // The 2 is a place in the declaration, not a field number: it picks the third field declared in
  // GenesisState.
  EXPECT_EQ(genesis.message_type(0).field(2).json_name(), "surfacePause");
  EXPECT_EQ(ReadFile(SurfacePauseProtoFileDescriptor()).dependency_size(), 0);
  const auto tx = ReadFile(TxProtoFileDescriptor());
  // Stops the test here if the count is wrong, since dependency(1) and dependency(2) below need
  // three entries.
  ASSERT_EQ(tx.dependency_size(), 3);
  EXPECT_EQ(tx.dependency(1), "zelk/txblacklist/v1/params.proto");
  EXPECT_EQ(tx.dependency(2), "zelk/txblacklist/v1/surface_pause.proto");
  ASSERT_EQ(tx.message_type_size(), 8);
  // The Msg service carries options in its schema, while the Query service, checked below, has
  // none.
  EXPECT_TRUE(tx.service(0).has_options());
  const auto query = ReadFile(QueryProtoFileDescriptor());
  // Message 7 is QuerySurfacePauseResponse, the same place that its index path gave above.
  EXPECT_EQ(query.message_type(7).field(0).json_name(), "surfacePause");
  EXPECT_FALSE(query.service(0).has_options());
}

// Answers the chain pause query; the others are unused.
class PauseQueries final : public QueryServer {
 public:
  // Counts the calls that reach Paused, so that a test can tell a request refused before the
  // server from one that was answered.
  int calls = 0;
  core::Result<QueryParamsResponse> Params(const proto::CallContext&,
                                           const QueryParamsRequest&) override {
    return core::Fail("unused");
  }
  core::Result<QueryBlacklistResponse> Blacklist(const proto::CallContext&,
                                                 const QueryBlacklistRequest&) override {
    return core::Fail("unused");
  }
  core::Result<QueryPausedResponse> Paused(const proto::CallContext&,
                                           const QueryPausedRequest&) override {
    ++calls;
    QueryPausedResponse r;
    // True is needed for a visible answer, because a false value is left out of the encoded
    // response.
    r.Paused = true;
    return r;
  }
  core::Result<QuerySurfacePauseResponse> SurfacePause(const proto::CallContext&,
                                                       const QuerySurfacePauseRequest&) override {
    return core::Fail("unused");
  }
};

// Checks the names and order of the methods, then drives the Paused handler twice: once with a
// decoder that fails and once with a working decoder and an interceptor.
TEST(TxBlacklistRegistrationTest, ServicesAndAHandler) {
  const proto::ServiceDesc& msg = Msg_ServiceDesc();
  EXPECT_EQ(msg.service_name, "zelk.txblacklist.v1.Msg");
  EXPECT_EQ(msg.metadata, "zelk/txblacklist/v1/tx.proto");
  std::vector<std::string> names;
  for (const auto& m : msg.methods) names.emplace_back(m.method_name);
  // The order matters as well as the names, because a handler is picked by its place in this list.
  EXPECT_EQ(names, (std::vector<std::string>{"UpdateTxBlacklist", "SetChainPaused",
                                             "SetSurfacePaused", "UpdateParams"}));
  const proto::ServiceDesc& query = Query_ServiceDesc();
  EXPECT_EQ(query.service_name, "zelk.txblacklist.v1.Query");
  EXPECT_EQ(query.metadata, "zelk/txblacklist/v1/query.proto");
  names.clear();
  for (const auto& m : query.methods) names.emplace_back(m.method_name);
  // Paused stands at index 2, which the calls through query.methods[2] below rely on.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Params", "Blacklist", "Paused", "SurfacePause"}));

  PauseQueries server;
  proto::CallContext ctx;
  // The handler gets the request through the decoder passed to it. This decoder fails at once, so
  // its error must come back unchanged and the server must not be called. The last argument leaves
  // the interceptor empty.
  auto refused = query.methods[2].handler(
      &server, ctx, [](proto::Message&) -> core::Status { return core::Fail("bad bytes"); }, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "bad bytes");
  EXPECT_EQ(server.calls, 0);
  std::string seen;
  // Stands between the decoded request and the server method. It notes the full method name and
  // then has to call `next`, whose result becomes the handler's answer.
  proto::UnaryInterceptor intercept = [&](const proto::CallContext& c, proto::Message& req,
                                          const proto::ServerInfo& info,
                                          const proto::UnaryContinuation& next) {
    seen = std::string(info.full_method);
    return next(c, req);
  };
  // The request skips its well-formed field.
  auto answered = query.methods[2].handler(
      &server, ctx,
      [](proto::Message& m) -> core::Status { return m.Unmarshal(core::Bytes{0x08, 0x01}); },
      intercept);
  // The decoder fed the request the bytes 08 01, a varint field 1 that QueryPausedRequest does not
  // define; it is skipped and the call still succeeds.
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(seen, "/zelk.txblacklist.v1.Query/Paused");
  // The outer result holds a message pointer and Marshal returns a result of its own, hence the
  // two dereferences. In the bytes, 08 is the tag of field 1 as a varint and 01 is true.
  EXPECT_EQ(core::HexEncode(*(*answered)->Marshal()), "0801");
}

// Uses registries of its own, so the five errors counted here come from RegisterInterfaces and not
// from the start-up call in the first test.
TEST(TxBlacklistRegistrationTest, TheApplicationsTypesModule) {
  chain::Registries registries;
  TxBlacklistTypesModule module;
  EXPECT_EQ(module.Name(), "txblacklist");
  ASSERT_TRUE(module.RegisterInterfaces(registries).has_value());
  EXPECT_EQ(registries.Errors().All().size(), 5u);
  EXPECT_NE(registries.Errors().Find("txblacklist", 1205), nullptr);
  // Registering the module's interfaces does not enter its messages as implementations of the
  // message interface.
  EXPECT_FALSE(registries.Interfaces().IsImplementation(
      chain::kMsgInterface, "/zelk.txblacklist.v1.MsgSetSurfacePaused"));
  // The types module offers no default genesis: asking for one returns an error.
  EXPECT_FALSE(module.DefaultGenesis().has_value());
}

}  // namespace
}  // namespace zelk::txblacklist
