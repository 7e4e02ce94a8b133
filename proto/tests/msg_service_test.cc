// The storage Msg service: its description record, the handler adaptors with and without an
// interceptor, the call-through they hand over, and the breaches of the calling contract.
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "proto/tests/descriptor_test_util.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::DecodeHex;

using proto::CallContext;
using proto::CallResult;
using proto::Message;
using proto::ServerInfo;
using proto::UnaryContinuation;

// The expected names in service order; the tests compare it with the description by index, so the
// order matters as much as the names.
const auto& kMethods = proto::testing::kStorageMsgMethods;

// Records each call; answers with an empty response, or with `fail` when it is set.
class FakeServer final : public MsgServer {
 public:
// Defines one override that records the call before it looks at `fail`, so a failing call still
// shows up in `calls`. It needs a request type with a Signer field. The "tx" value must have been
// stored as an int, because any_cast throws on any other type; without such a value last_tx
// becomes 0.
#define FAKE_METHOD(M)                                                                       \
  core::Result<Msg##M##Response> M(const CallContext& ctx, const Msg##M& request) override { \
    calls.push_back(#M);                                                                     \
    last_request = &request;                                                                 \
    last_signer = request.Signer;                                                            \
    const std::any* v = ctx.Value("tx");                                                     \
    last_tx = v != nullptr ? std::any_cast<int>(*v) : 0;                                     \
    if (!fail.empty()) return core::Fail(fail);                                              \
    return Msg##M##Response();                                                               \
  }
  // SubmitProof is missing from this list and written out below, because it answers with a filled
  // response.
  FAKE_METHOD(CreateIntent)
  FAKE_METHOD(BatchCommit)
  FAKE_METHOD(FinalizeDeal)
  FAKE_METHOD(CreateUploadSession)
  FAKE_METHOD(CloseUploadSession)
  FAKE_METHOD(RenewDeal)
  FAKE_METHOD(TerminateDeal)
  FAKE_METHOD(SettleDeal)
  FAKE_METHOD(TopUpPermanentFund)
  FAKE_METHOD(CreateCollection)
  FAKE_METHOD(AppendRecord)
  FAKE_METHOD(RemoveRecord)
  FAKE_METHOD(ReassignShards)
  FAKE_METHOD(RegisterMiner)
  FAKE_METHOD(AdjustCapacity)
  FAKE_METHOD(DeregisterMiner)
  FAKE_METHOD(AnnounceProvider)
  FAKE_METHOD(TransferIntent)
  FAKE_METHOD(TransferIntentWithSig)
  FAKE_METHOD(PutKeyEnvelope)
  FAKE_METHOD(RevokeShare)
  FAKE_METHOD(ExpireChallenge)
  FAKE_METHOD(UpdateParams)
  FAKE_METHOD(ReimburseRelayer)
  FAKE_METHOD(RequestRepair)
  FAKE_METHOD(ClaimRepair)
  FAKE_METHOD(CompleteRepair)
  FAKE_METHOD(CompleteDelete)
#undef FAKE_METHOD

  core::Result<MsgSubmitProofResponse> SubmitProof(const CallContext&,
                                                   const MsgSubmitProof& request) override {
    // Unlike the macro's methods, this one does not look at the context, so last_tx keeps its
    // earlier value.
    calls.push_back("SubmitProof");
    last_request = &request;
    last_signer = request.Signer;
    if (!fail.empty()) return core::Fail(fail);
    MsgSubmitProofResponse r;
    r.Accepted = true;
    r.MinerId = 7;
    // Echoing the challenge id lets a test see that decoded request data went through the server
    // and came back in the response.
    r.ChallengeId = request.ChallengeId;
    return r;
  }

  std::vector<std::string> calls;
  // Not owned, and compared only by address: the request may be gone once the call has returned.
  const Message* last_request = nullptr;
  std::string last_signer;
  int last_tx = 0;
  // Empty means success, so an error with an empty text cannot be simulated.
  std::string fail;
};

// A server of some other service.
class OtherServer final : public proto::ServiceServer {};

TEST(MsgServiceTest, DescriptionRecord) {
  const proto::ServiceDesc& d = Msg_ServiceDesc();
  EXPECT_EQ(d.service_name, "zelk.storage.Msg");
  EXPECT_EQ(d.handler_type, "zelk.storage.MsgServer");
  EXPECT_EQ(d.metadata, "zelk/storage/tx.proto");
  // This has to stop the test on a mismatch, as the loop below indexes both lists up to the same
  // count.
  ASSERT_EQ(d.methods.size(), kMethods.size());
  for (size_t i = 0; i < kMethods.size(); ++i) {
    SCOPED_TRACE(kMethods[i]);
    EXPECT_EQ(d.methods[i].method_name, kMethods[i]);
    EXPECT_NE(d.methods[i].handler, nullptr);
  }
  EXPECT_EQ(&Msg_ServiceDesc(), &d);  // one constant record
}

TEST(MsgServiceTest, EveryAdaptorReachesItsOperationThroughTheInterceptor) {
  FakeServer server;
  // Goes through the description's handler pointers, so a handler attached to the wrong name shows
  // up as a different entry in server.calls.
  for (const proto::MethodDesc& m : Msg_ServiceDesc().methods) {
    const std::string name(m.method_name);
    SCOPED_TRACE(name);
    std::string seen_method;
    proto::ServiceServer* seen_server = nullptr;
    std::string seen_request;
    proto::UnaryInterceptor interceptor = [&](const CallContext& ctx, Message& req,
                                              const ServerInfo& info,
                                              const UnaryContinuation& next) {
      // Notes what the adaptor passed in before calling on, and changes nothing, so the response
      // checked below is the server's own.
      seen_method = info.full_method;
      seen_server = info.server;
      seen_request = req.FullName();
      return next(ctx, req);
    };
    // The server is shared by all rounds; without clearing, the comparison with a single name
    // would fail from the second round on.
    server.calls.clear();
    // Empty bytes: an all-default request reaches the server, with an empty signer.
    server.last_signer = "unset";
    CallResult r = m.handler(&server, CallContext(), DecodeHex(""), interceptor);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(seen_method, "/zelk.storage.Msg/" + name);
    EXPECT_EQ(seen_server, &server);
    // Type names follow from the method name: RenewDeal takes MsgRenewDeal and answers
    // MsgRenewDealResponse.
    EXPECT_EQ(seen_request, "zelk.storage.Msg" + name);
    EXPECT_EQ(server.calls, std::vector<std::string>{name});
    EXPECT_EQ(server.last_signer, "");
    // The response pointer is dereferenced on the next line, so a null must end the test here.
    ASSERT_NE(*r, nullptr);
    EXPECT_EQ((*r)->FullName(), "zelk.storage.Msg" + name + "Response");
  }
}

TEST(MsgServiceTest, FullMethodNames) {
  EXPECT_EQ(kMsg_TransferIntentWithSig_FullMethodName, "/zelk.storage.Msg/TransferIntentWithSig");
  // The prefix "/zelk.storage.Msg/" has 18 characters and the method name 21, giving 39; a
  // terminating zero counted by mistake would make it 40.
  EXPECT_EQ(kMsg_TransferIntentWithSig_FullMethodName.size(), 39u);
  EXPECT_EQ(kMsg_RenewDeal_FullMethodName, "/zelk.storage.Msg/RenewDeal");
  EXPECT_EQ(kMsg_RenewDeal_FullMethodName.size(), 27u);
  EXPECT_EQ(kMsg_SubmitProof_FullMethodName, "/zelk.storage.Msg/SubmitProof");
}

TEST(MsgServiceTest, WithoutInterceptorTheServerIsCalledWithTheDecodedRequest) {
  FakeServer server;
  // The bytes are field 1 = "a", the signer, and field 2 = the single byte bb, the challenge id.
  CallResult r = Msg_SubmitProof_Handler(&server, CallContext(),
                                         DecodeHex("0a0161"
                                                   "1201bb"),
                                         {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(server.calls, std::vector<std::string>{"SubmitProof"});
  EXPECT_EQ(server.last_signer, "a");
  // Only looks at the response; it still belongs to r, which must outlive this pointer.
  auto* resp = dynamic_cast<MsgSubmitProofResponse*>(r->get());
  ASSERT_NE(resp, nullptr);
  // Accepted is 0801, miner id 7 is 1007, and 2201bb is field 4 with the challenge id sent in the
  // request.
  EXPECT_EQ(core::HexEncode(resp->Marshal().value()), "080110072201bb");
}

TEST(MsgServiceTest, DecodeErrorEndsTheCall) {
  FakeServer server;
  bool intercepted = false;
  proto::UnaryInterceptor interceptor = [&](const CallContext& ctx, Message& req, const ServerInfo&,
                                            const UnaryContinuation& next) {
    intercepted = true;
    return next(ctx, req);
  };
  for (bool with_interceptor : {false, true}) {
    SCOPED_TRACE(with_interceptor);
    // A lone zero byte is a tag with field number 0, which the decoder refuses.
    CallResult r = Msg_SubmitProof_Handler(&server, CallContext(), DecodeHex("00"),
                                           with_interceptor ? interceptor : nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "proto: MsgSubmitProof: illegal tag 0 (wire type 0)");
  }
  // Decoding comes before the interceptor, so after a decode error neither the interceptor nor the
  // server has run in either round.
  EXPECT_FALSE(intercepted);
  EXPECT_TRUE(server.calls.empty());
}

TEST(MsgServiceTest, InterceptorDecidesAndPassesContext) {
  FakeServer server;
  // Never calls the continuation: the server is not reached; its answer is the adaptor's.
  proto::UnaryInterceptor refuse = [](const CallContext&, Message&, const ServerInfo&,
                                      const UnaryContinuation&) -> CallResult {
    return core::Fail("refused by interceptor");
  };
  // The request itself is valid, so the only error that can come back is the interceptor's.
  CallResult r = Msg_SubmitProof_Handler(&server, CallContext(), DecodeHex(""), refuse);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "refused by interceptor");
  EXPECT_TRUE(server.calls.empty());

  // Adds a value to the context and calls through twice with its own request.
  MsgDeregisterMiner routed;
  routed.Signer = "routed";
  proto::UnaryInterceptor twice = [&](const CallContext& ctx, Message&, const ServerInfo&,
                                      const UnaryContinuation& next) {
    // With gives a new context and leaves ctx as it was; only calls made with with_tx carry the
    // value.
    CallContext with_tx = ctx.With("tx", 42);
    auto first = next(with_tx, routed);
    // A failed first call would end here with its error, leaving one entry in server.calls where
    // two are expected.
    if (!first) return first;
    return next(with_tx, routed);
  };
  // No decode callback is given, and the call still reaches the interceptor, which ignores the
  // adaptor's request and passes on `routed`.
  r = Msg_DeregisterMiner_Handler(&server, CallContext(), nullptr, twice);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(server.calls, (std::vector<std::string>{"DeregisterMiner", "DeregisterMiner"}));
  EXPECT_EQ(server.last_request, &routed);  // the same record, not a copy
  EXPECT_EQ(server.last_signer, "routed");
  // The value added by the interceptor went through the continuation to the server's own context.
  EXPECT_EQ(server.last_tx, 42);
}

TEST(MsgServiceTest, ServerErrorPassesUnchanged) {
  FakeServer server;
  server.fail = "intent not found";
  CallResult r = Msg_FinalizeDeal_Handler(&server, CallContext(), DecodeHex(""), nullptr);
  ASSERT_FALSE(r.has_value());
  // Equality, not a substring match: the adaptor must put no method name or other prefix in front
  // of the server's error.
  EXPECT_EQ(r.error().Text(), "intent not found");
}

TEST(MsgServiceTest, BreachesOfTheCallingContractAreErrors) {
  FakeServer server;
  OtherServer other;
  // Must live as long as the cases, which hold only a pointer to it.
  MsgExpireChallenge wrong_request;
  struct Case {
    const char* name;
    proto::ServiceServer* server;
    Message* substitute;  // handed to the continuation instead of the decoded request
    std::string err;
  } cases[] = {
      {"no server", nullptr, nullptr, "/zelk.storage.Msg/SubmitProof: no server"},
      {"server of another service", &other, nullptr,
       "/zelk.storage.Msg/SubmitProof: server does not implement zelk.storage.MsgServer"},
      {"request of another type", &server, &wrong_request,
       "/zelk.storage.Msg/SubmitProof: request is zelk.storage.MsgExpireChallenge, want "
       "zelk.storage.MsgSubmitProof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::UnaryInterceptor interceptor = [&](const CallContext& ctx, Message& req,
                                              const ServerInfo&, const UnaryContinuation& next) {
      // A null substitute passes on the decoded request, so in the first two cases the server
      // pointer alone is at fault.
      return next(ctx, c.substitute != nullptr ? *c.substitute : req);
    };
    CallResult r = Msg_SubmitProof_Handler(c.server, CallContext(), DecodeHex(""), interceptor);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
    // The wrong request type can only be brought in by an interceptor, so that case has no direct
    // counterpart.
    if (c.substitute == nullptr) {
      // Without an interceptor the same breach gives the same error.
      CallResult direct = Msg_SubmitProof_Handler(c.server, CallContext(), DecodeHex(""), {});
      ASSERT_FALSE(direct.has_value());
      EXPECT_EQ(direct.error().Text(), c.err);
    }
  }
  // Matters most for the last case, where the server is the right one: the request's type is
  // checked before the operation is called.
  EXPECT_TRUE(server.calls.empty());
}

TEST(MsgServiceTest, RegisterHandsOverTheDescriptionAndServer) {
  proto::testing::KeepingRegistrar registrar;
  FakeServer server;
  RegisterMsgServer(registrar, &server);
  // Addresses are compared, not contents: the registrar is handed the one constant record and the
  // caller's server, not copies.
  EXPECT_EQ(registrar.got_desc, &Msg_ServiceDesc());
  EXPECT_EQ(registrar.got_server, &server);
}

TEST(MsgServiceTest, CallContextValues) {
  const CallContext base;
  EXPECT_EQ(base.Value("a"), nullptr);
  const CallContext one = base.With("a", 1);
  // The second "a" hides the first only in contexts derived from here; `one` still gives 1. The
  // text is stored as std::string because any_cast matches the exact type, and a bare literal
  // would not be one.
  const CallContext two = one.With("a", 2).With("b", std::string("x"));
  EXPECT_EQ(std::any_cast<int>(*one.Value("a")), 1);
  EXPECT_EQ(std::any_cast<int>(*two.Value("a")), 2);
  EXPECT_EQ(std::any_cast<std::string>(*two.Value("b")), "x");
  // Values are seen by derived contexts only, never by the one they were derived from.
  EXPECT_EQ(one.Value("b"), nullptr);
  EXPECT_EQ(base.Value("a"), nullptr);
}

}  // namespace
}  // namespace zelk::storage
