// The query router's answers and their gRPC codes, on the toy module.
#include "platform/chain/grpc_query_router.h"

#include <gtest/gtest.h>

#include "platform/chain/tests/toy/test_chain.h"

namespace zelk::chain {
namespace {

// Runs queries through a started toy chain, so path lookup, request decoding, the handler and the
// mapping of errors to gRPC codes are all covered.
TEST(GrpcQueryRouterTest, AnswersCarryGrpcCodes) {
  toy::TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  // Genesis creates counter a with the value 4, the one counter that the found case can read.
  ASSERT_TRUE(chain.driver
                  ->InitChain(proto::Json::parse(
                                  R"({"toy": {"counters": [{"name": "a", "value": "4"}]}})"),
                              1)
                  .has_value());
  chaintest::QueryCounterRequest present;
  present.Name = "a";
  chaintest::QueryCounterRequest missing;
  missing.Name = "zzz";
  // 0x0a opens field 1 as length-delimited and 0x05 promises five bytes, but one follows, so
  // decoding fails before a handler could run.
  const core::Bytes not_a_request = {0x0a, 0x05, 'a'};  // a length beyond the input
  struct Case {
    const char* name;
    std::string path;
    core::Bytes request;
    uint32_t code;
    std::string error;
  } cases[] = {
      {"found", "/zelk.chaintest.Query/Counter", *present.Marshal(), kGrpcOk, ""},
      {"registered error", "/zelk.chaintest.Query/Counter", *missing.Marshal(), kGrpcNotFound,
       "zzz: counter not found"},
      {"unknown path", "/zelk.chaintest.Query/Nothing", {}, kGrpcUnimplemented,
       "unknown query path /zelk.chaintest.Query/Nothing"},
      {"undecodable request", "/zelk.chaintest.Query/Counter", not_a_request,
       kGrpcInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryAnswer answer = chain.driver->Query(c.path, c.request);
    EXPECT_EQ(answer.code, c.code);
    // A good answer carries no error and a value that decodes as the response type; any other code
    // has to come with an error.
    if (c.code == kGrpcOk) {
      EXPECT_FALSE(answer.error.has_value());
      chaintest::QueryCounterResponse r;
      ASSERT_TRUE(r.Unmarshal(answer.value).has_value());
      EXPECT_EQ(r.GetCounter()->Name, "a");
    } else {
      ASSERT_TRUE(answer.error.has_value());
      // An empty expected text means the wording is left open, as for the undecodable request;
      // that an error exists is still checked.
      if (!c.error.empty()) {
        EXPECT_EQ(answer.error->Text(), c.error);
      }
    }
  }
  // The complete list of routes in sorted order. A new query service in the toy chain, or a new
  // method in one of these, has to be added here.
  const std::vector<std::string> paths = {"/cosmos.auth.v1beta1.Query/Account",
                                          "/cosmos.bank.v1beta1.Query/Balance",
                                          "/cosmos.feegrant.v1beta1.Query/Allowance",
                                          "/cosmos.feegrant.v1beta1.Query/Allowances",
                                          "/cosmos.feegrant.v1beta1.Query/AllowancesByGranter",
                                          "/zelk.chaintest.Query/Counter"};
  EXPECT_EQ(chain.app.QueryRouter().Paths(), paths);
}

// The path is made of the service and method names, so registering the same service again collides
// even with the same server object behind it.
TEST(GrpcQueryRouterTest, APathRegisteredTwiceIsRefused) {
  ErrorRegistry errors;
  GrpcQueryRouter router(errors);
  toy::ToyModule toy;
  // The cast picks the QueryServer base of the module, the interface that the service description
  // is registered with.
  ASSERT_TRUE(router.Register(chaintest::Query_ServiceDesc(), static_cast<chaintest::QueryServer*>(&toy)).has_value());
  auto again = router.Register(chaintest::Query_ServiceDesc(), static_cast<chaintest::QueryServer*>(&toy));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "query route /zelk.chaintest.Query/Counter is already registered");
}

}  // namespace
}  // namespace zelk::chain
