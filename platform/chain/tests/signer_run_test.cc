// Running a message on another account's behalf (MsgServiceRouter::RunAsSigner) and the typing
// of authorization grants by their type URL.
#include "platform/chain/signer_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/authz_keeper.h"
#include "platform/chain/tests/toy/test_chain.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"

namespace zelk::chain {
namespace {

using toy::TestChain;

// An address with each byte set to b, so different numbers give different accounts.
AccAddress Acct(uint8_t b) {
  AccAddress a{};
  a.fill(b);
  return a;
}

// A message that adds 4 to counter n. With fail set, the handler returns an error after it has
// written, so there is something to roll back.
chaintest::MsgAdd AddAs(uint8_t signer, bool fail = false) {
  chaintest::MsgAdd m;
  m.Signer = encoding::AccountAddressToBech32(Acct(signer));
  m.Name = "n";
  m.Amount = core::BigInt(4);
  m.FailAfterWrites = fail;
  return m;
}

class SignerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start has to succeed before genesis can be loaded. Each test gets a fixture, and so a chain,
    // of its own.
    ASSERT_TRUE(chain_.Start().has_value());
    ASSERT_TRUE(chain_.driver->InitChain(chain_.app.DefaultGenesis(), 1000).has_value());
  }
  TestChain chain_;
};

TEST_F(SignerRunTest, RunsForTheOneSignerAndKeepsItsEvents) {
  Context ctx = chain_.driver->CommittedContext();
  EventManager outer;
  // Only the event manager is replaced. with and ctx share the same stores, so writes made through
  // one can be read through the other.
  Context with = ctx.WithEventManager(outer);
  auto ran = chain_.app.MsgRouter().RunAsSigner(with, Acct(7), AddAs(7));
  ASSERT_TRUE(ran.has_value()) << ran.error().cause.Text();
  ASSERT_EQ(ran->events.size(), 1u);
  EXPECT_EQ(ran->events[0].type, "toy.add");
  // The events are both returned and passed on to the caller's manager, so a caller must not emit
  // the returned ones again.
  EXPECT_EQ(outer.Events(), ran->events);
  EXPECT_EQ(chain_.toy.Value(ctx, "n")->String(), "4");
}

// RunAsSigner first reads the signers, then compares them with the given account, then asks the
// gates in order, and last runs the handler. Each case fails at one of these steps, and the error
// names the step.
TEST_F(SignerRunTest, EachStepsRefusal) {
  int gate_calls = 0;
  // Lets everything through and counts its calls, to show which cases got as far as the gates.
  const MsgGate pass = [&](Context&, const proto::Message&) -> core::Status {
    ++gate_calls;
    return {};
  };
  const MsgGate refuse = [](Context&, const proto::Message&) -> core::Status {
    return core::Fail("closed");
  };
  cosmos::authz::v1beta1::GenericAuthorization unsigned_type;  // no signer option
  struct Case {
    std::string name;
    const proto::Message* msg;
    std::vector<MsgGate> gates;
    SignerRunStep step;
    std::string text;
  };
  const chaintest::MsgAdd other = AddAs(8);
  // Used for the gate case too: had the handler run, the text would be the handler's and not
  // "closed".
  const chaintest::MsgAdd failing = AddAs(7, true);
  chaintest::MsgAdd bad_signer = AddAs(7);
  // Too short to be a bech32 address, so the run stops while reading signers, before any
  // comparison.
  bad_signer.Signer = "nope";
  const std::vector<Case> cases = {
      {"no signer option", &unsigned_type, {}, SignerRunStep::kSigners,
       "cosmos.authz.v1beta1.GenericAuthorization has no signer option"},
      {"signer no address", &bad_signer, {}, SignerRunStep::kSigners,
       "signer \"nope\": decoding bech32 failed: invalid bech32 string length 4"},
      {"another signer", &other, {pass}, SignerRunStep::kWrongSigner,
       "the message names 1 signer(s), not exactly the one it runs for"},
      {"gate", &failing, {pass, refuse}, SignerRunStep::kGate, "closed"},
      {"handler", &failing, {pass}, SignerRunStep::kHandler, "add: failed on request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = chain_.driver->CommittedContext();
    EventManager outer;
    Context with = ctx.WithEventManager(outer);
    auto ran = chain_.app.MsgRouter().RunAsSigner(with, Acct(7), *c.msg, c.gates);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().step, c.step);
    // Only the start of the text is compared, so a cause may add more detail after the expected
    // words.
    EXPECT_EQ(ran.error().cause.Text().substr(0, c.text.size()), c.text);
    // A failed run leaves neither writes nor events.
    EXPECT_TRUE(outer.Events().empty());
    // A counter that was not written reads as 0. In the handler case the write did happen and was
    // undone.
    EXPECT_EQ(chain_.toy.Value(ctx, "n")->String(), "0");
  }
  // The wrong-signer case also lists this gate but adds nothing to the count, because the signer
  // is checked before the gates are asked.
  EXPECT_EQ(gate_calls, 2);  // the gate step and the handler step passed it
}

// AuthorizationMsgTypeUrl finds which message type a grant covers, using a reader registered for
// the grant's own type.
TEST(AuthorizationTypeTest, ReadersByTypeUrl) {
  cosmos::authz::v1beta1::GenericAuthorization generic;
  generic.Msg = "/zelk.chaintest.MsgAdd";
  EXPECT_EQ(*AuthorizationMsgTypeUrl(generic), "/zelk.chaintest.MsgAdd");
  // A record that has a text field of the old guessed names but no registered reader.
  cosmos::bank::v1beta1::MsgSend send;
  // This has to come before the registration below, which is made through a free function and not
  // on an object of this test.
  EXPECT_EQ(AuthorizationMsgTypeUrl(send).error().Text(),
            "authorization cosmos.bank.v1beta1.MsgSend names no message type");
  // The reader is given as a pointer to the text field that holds the type URL; the record type
  // follows from the pointer's class.
  ASSERT_TRUE(RegisterAuthorizationType(&cosmos::bank::v1beta1::MsgSend::ToAddress).has_value());
  send.ToAddress = "/x.Y";
  EXPECT_EQ(*AuthorizationMsgTypeUrl(send), "/x.Y");
  // The URL is checked first, so an empty reader does not matter here.
  EXPECT_EQ(RegisterAuthorizationType("x", {}).error().Text(), "type URL \"x\" must begin with /");
}

TEST_F(SignerRunTest, AcceptorsByTypeUrl) {
  Context ctx = chain_.driver->CommittedContext();
  cosmos::authz::v1beta1::GenericAuthorization generic;
  generic.Msg = "/zelk.chaintest.MsgAdd";
  const chaintest::MsgAdd msg = AddAs(7);
  // The generic authorization accepts every message of its type and stays as it is.
  auto accepted = AcceptAuthorization(ctx, generic, msg);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Text();
  // The result tells the caller what to do with the stored grant: delete it if remove is set,
  // replace it if updated is not null, and here neither.
  EXPECT_FALSE(accepted->remove);
  EXPECT_EQ(accepted->updated, nullptr);
  // A record of a type that registered no acceptor accepts nothing.
  cosmos::bank::v1beta1::MsgSend send;
  // Readers and acceptors are registered separately: knowing which message type a record names
  // does not make it able to accept one.
  EXPECT_EQ(AcceptAuthorization(ctx, send, msg).error().Text(),
            "authorization cosmos.bank.v1beta1.MsgSend cannot accept messages");
  // The first acceptor registered for a type URL answers; a second registration keeps it.
  const std::string url = proto::TypeUrl(cosmos::bank::v1beta1::MsgSend::kFullName);
  ASSERT_TRUE(RegisterAuthorizationAcceptor(
                  url, [](Context&, const proto::Message&,
                          const proto::Message&) -> core::Result<AuthorizationAccept> {
                    return AuthorizationAccept{.remove = true, .updated = nullptr};
                  })
                  .has_value());
  // The second registration reports success although it has no effect, so a caller cannot tell
  // from the result whether its acceptor is in use.
  ASSERT_TRUE(RegisterAuthorizationAcceptor(
                  url, [](Context&, const proto::Message&,
                          const proto::Message&) -> core::Result<AuthorizationAccept> {
                    return core::Fail("the second acceptor");
                  })
                  .has_value());
  auto spent = AcceptAuthorization(ctx, send, msg);
  ASSERT_TRUE(spent.has_value()) << spent.error().Text();
  // remove is set by the first acceptor; had the second replaced it, the call above would have
  // failed.
  EXPECT_TRUE(spent->remove);
  EXPECT_EQ(RegisterAuthorizationAcceptor("x", {}).error().Text(),
            "type URL \"x\" must begin with /");
}

}  // namespace
}  // namespace zelk::chain
