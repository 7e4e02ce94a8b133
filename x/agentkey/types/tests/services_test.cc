/*
 * Checks the service tables of the Msg and Query services and the way a query handler runs a call.
 * A handler decodes the request first, and a decoding error ends the call there. It then calls the
 * server, or hands the call to the interceptor when one is given; the interceptor may continue
 * with the request, replace it, or answer without continuing. The fake server records what reaches
 * it, which lets the tests tell these paths apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/service.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/agent_key_query.h"

namespace zelk::agentkey {
namespace {

using namespace v1;

// Keeps the table's order, so the comparison with the expected lists fixes the order of the
// methods too.
std::vector<std::string> MethodNames(const proto::ServiceDesc& d) {
  std::vector<std::string> out;
  for (const proto::MethodDesc& m : d.methods) out.emplace_back(m.method_name);
  return out;
}

TEST(AgentServicesTest, Descriptions) {
  struct Case {
    const proto::ServiceDesc* desc;
    std::string name;
    std::vector<std::string> methods;
  };
  const std::vector<Case> cases = {
      {&Msg_ServiceDesc(),
       "zelk.agentkey.v1.Msg",
       {"RegisterAgentKey", "RevokeAgentKey", "UpdateAgentKey", "RegisterEncryptionKey",
        "SetTokenPolicy", "RemoveTokenPolicy", "SetTokenMode", "TransferToken"}},
      {&Query_ServiceDesc(),
       "zelk.agentkey.v1.Query",
       {"Params", "AgentKey", "AgentKeys", "Allowance", "EncryptionKey", "TokenPolicies"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.desc->service_name, c.name);
    EXPECT_EQ(c.desc->metadata, "zelk/agentkey/v1/agentkey.proto");
    EXPECT_EQ(MethodNames(*c.desc), c.methods);
  }
  // The lengths pin the exact text: "/zelk.agentkey.v1.Msg/" is 22 bytes and
  // "RegisterEncryptionKey" 21, together 43.
  EXPECT_EQ(kMsg_RegisterEncryptionKey_FullMethodName.size(), 43u);
  EXPECT_EQ(kMsg_SetTokenMode_FullMethodName, "/zelk.agentkey.v1.Msg/SetTokenMode");
  EXPECT_EQ(kMsg_SetTokenMode_FullMethodName.size(), 34u);
  EXPECT_EQ(kQuery_Params_FullMethodName.size(), 30u);
  EXPECT_EQ(kQuery_EncryptionKey_FullMethodName.size(), 37u);
  // The query path constant is declared apart from the service, so this keeps the two texts from
  // drifting; a query sent to a stale path would miss the method.
  EXPECT_EQ(kQuery_AgentKey_FullMethodName, kAgentKeyQueryPath);
}

class FakeQueryServer final : public QueryServer {
 public:
  core::Result<QueryParamsResponse> Params(const proto::CallContext&,
                                           const QueryParamsRequest&) override {
    ++calls;
    return QueryParamsResponse{};
  }
  core::Result<QueryAgentKeyResponse> AgentKey(const proto::CallContext&,
                                               const QueryAgentKeyRequest& r) override {
    ++calls;
    seen = r.Address;
    QueryAgentKeyResponse resp;
    // Echoes the request's address, so the marshalled response can be traced back to the request.
    resp.Key.Address = r.Address;
    return resp;
  }
  core::Result<QueryAgentKeysResponse> AgentKeys(const proto::CallContext&,
                                                 const QueryAgentKeysRequest&) override {
    ++calls;
    return QueryAgentKeysResponse{};
  }
  core::Result<QueryAllowanceResponse> Allowance(const proto::CallContext&,
                                                 const QueryAllowanceRequest&) override {
    ++calls;
    return QueryAllowanceResponse{};
  }
  core::Result<QueryEncryptionKeyResponse> EncryptionKey(
      const proto::CallContext&, const QueryEncryptionKeyRequest&) override {
    ++calls;
    return QueryEncryptionKeyResponse{};
  }
  core::Result<QueryTokenPoliciesResponse> TokenPolicies(
      const proto::CallContext&, const QueryTokenPoliciesRequest&) override {
    ++calls;
    return QueryTokenPoliciesResponse{};
  }
  // All six methods raise this count, so zero means that no handler got as far as the server.
  int calls = 0;
  // The address in the last AgentKey request; the other methods leave it alone.
  std::string seen;
};

TEST(AgentServicesTest, QueryHandlers) {
  proto::CallContext ctx;
  FakeQueryServer server;
  // Reports success without touching the request, so the handler goes on with an empty one.
  const proto::DecodeFunc ok = [](proto::Message&) -> core::Status { return {}; };
  // Answers with a null message and does not call the continuation, which ends the call before the
  // server.
  const proto::UnaryInterceptor nothing = [](const proto::CallContext&, proto::Message&,
                                             const proto::ServerInfo&,
                                             const proto::UnaryContinuation&) -> proto::CallResult {
    return std::unique_ptr<proto::Message>();
  };
  for (const proto::MethodDesc& m : Query_ServiceDesc().methods) {
    SCOPED_TRACE(std::string(m.method_name));
    // The server may be null here because the interceptor never continues to it. The null result
    // must come back unchanged and count as success.
    auto r = m.handler(nullptr, ctx, ok, nothing);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nullptr);
    const proto::DecodeFunc bad = [](proto::Message&) -> core::Status {
      return core::Fail("decode failed");
    };
    // With a real server and no interceptor, the failed decoding is the one thing that can stop
    // the call. Its error must be returned as it is.
    auto f = m.handler(&server, ctx, bad, nullptr);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Text(), "decode failed");
  }
  EXPECT_EQ(server.calls, 0);

  // A decoder that reads the ABCI query data, no interceptor: the server answers.
  const proto::DecodeFunc from_bytes = [](proto::Message& req) -> core::Status {
    // Wire bytes of a request whose address is "a", as the check on seen below confirms.
    return req.Unmarshal(core::Bytes{0x0a, 0x01, 0x61});
  };
  auto r = Query_AgentKey_Handler(&server, ctx, from_bytes, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(server.seen, "a");
  ASSERT_NE(*r, nullptr);
  // Fields left at their defaults take no bytes, so the response consists of the key with the
  // echoed address and nothing more.
  EXPECT_EQ((*r)->Marshal().value(), (core::Bytes{0x0a, 0x04, 0xc2, 0x01, 0x01, 0x61}));

  // The interceptor sees the server and the method's full name, and may hand on its own
  // request.
  std::string full;
  proto::ServiceServer* got_server = nullptr;
  const proto::UnaryInterceptor swap = [&](const proto::CallContext& c, proto::Message&,
                                           const proto::ServerInfo& info,
                                           const proto::UnaryContinuation& next) {
    full = std::string(info.full_method);
    got_server = info.server;
    QueryAgentKeyRequest other;
    // The decoder leaves the request empty, so a "b" seen by the server can only come from this
    // replacement.
    other.Address = "b";
    return next(c, other);
  };
  auto s = Query_AgentKey_Handler(&server, ctx, ok, swap);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(full, "/zelk.agentkey.v1.Query/AgentKey");
  EXPECT_EQ(got_server, &server);
  EXPECT_EQ(server.seen, "b");
}

}  // namespace
}  // namespace zelk::agentkey
