/*
 * Checks how module errors are registered and recognised. Registering a codespace and code yields
 * a RegisteredError, which makes plain core::Error values through Err, Wrap and WithDetail; these
 * carry the codespace and code as their identity. Is and Find then recover that identity from an
 * error, through further wrapping, without looking at its text. The tests also cover the refusal
 * of a pair already taken, the lifetime of errors beyond their registry, and the bulk registration
 * of the framework's errors.
 */
#include "platform/chain/errors_registry.h"

#include "platform/chain/framework_errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelk::chain {
namespace {

TEST(ErrorRegistryTest, RegisteredErrorCarriesItsFourParts) {
  ErrorRegistry registry;
  auto plain = registry.Register("storagev2", 1101, "invalid request");
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->Codespace(), "storagev2");
  EXPECT_EQ(plain->Code(), 1101u);
  EXPECT_EQ(plain->Description(), "invalid request");
  EXPECT_EQ(plain->GrpcCode(), 2u);  // plain registration: Unknown

  // The description is the same as the one above, which is allowed: the codespace and code have to
  // be unique, the text does not.
  auto graded = registry.RegisterWithGrpcCode("sdk", 18, kGrpcInvalidArgument, "invalid request");
  ASSERT_TRUE(graded.has_value()) << graded.error().Text();
  EXPECT_EQ(graded->GrpcCode(), 3u);
  EXPECT_EQ(registry.All().size(), 2u);
}

TEST(ErrorRegistryTest, SecondRegistrationOfACodeIsRefused) {
  ErrorRegistry registry;
  ASSERT_TRUE(registry.Register("storagev2", 1102, "intent not found").has_value());
  auto again = registry.Register("storagev2", 1102, "something else");
  ASSERT_FALSE(again.has_value());
  // The refusal quotes the description registered first, so the message shows which error already
  // owns the code.
  EXPECT_EQ(again.error().Text(),
            "error with code 1102 is already registered in codespace \"storagev2\": "
            "\"intent not found\"");
  // A refused registration neither adds an entry nor overwrites the description of the existing
  // one.
  EXPECT_EQ(registry.All().size(), 1u);
  EXPECT_EQ(registry.Find("storagev2", 1102)->Description(), "intent not found");

  // The same code in another codespace is another error.
  EXPECT_TRUE(registry.Register("agentkey", 1102, "intent not found").has_value());
}

TEST(ErrorRegistryTest, ErrorsOutliveTheirRegistry) {
  // A codespace too long for a string's inline buffer, so that the registry's copy lives on
  // the heap and is freed with it.
  const std::string codespace = "a-module-with-a-long-codespace";
  auto registry = std::make_unique<ErrorRegistry>();
  auto registered = registry->Register(codespace, 7, "the description");
  ASSERT_TRUE(registered.has_value());
  // Both errors are made while the registry lives and are read after it is gone, so they have to
  // own or share whatever they refer to.
  const core::Error bare = registered->Err();
  const core::Error wrapped = registered->Wrap("detail");
  registry.reset();
  // Take the freed memory back with other bytes of the same size.
  std::vector<std::string> reuse(64, std::string(codespace.size(), 'x'));
  for (const core::Error& e : {bare, wrapped}) {
    SCOPED_TRACE(e.Text());
    EXPECT_TRUE(e.Is(core::ErrorKind{codespace, 7}));
    // The opposite check: a dangling codespace overwritten with x characters would match this
    // kind.
    EXPECT_FALSE(e.Is(core::ErrorKind{std::string(codespace.size(), 'x'), 7}));
  }
  // Kind is a pointer that can be null, so the test stops here before the next line dereferences
  // it.
  ASSERT_NE(bare.Kind(), nullptr);
  EXPECT_EQ(bare.Kind()->codespace, codespace);
}

TEST(ErrorRegistryTest, WrapPutsTheDetailFirstAndKeepsTheIdentity) {
  ErrorRegistry registry;
  auto funds = registry.Register("storagev2", 1105, "insufficient funds");
  // A second error of the same codespace, there to show that Is also compares the code: it has to
  // reject each of the cases below.
  auto state =
      registry.Register("storagev2", 1103, "intent is not in a valid state for this operation");
  ASSERT_TRUE(funds.has_value() && state.has_value());

  struct Case {
    const char* name;
    core::Error err;
    std::string text;
  };
  const Case cases[] = {
      {"bare", funds->Err(), "insufficient funds"},
      {"wrapped", funds->Wrap("escrow 5 < 7"), "escrow 5 < 7: insufficient funds"},
      {"wrapped twice", core::Error::Wrap("settle", funds->Wrap("escrow")),
       "settle: escrow: insufficient funds"},
  };
  // Each case is judged three ways: by its text, by Is on the right and the wrong error, and by
  // looking it up in the registry from the error alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_TRUE(funds->Is(c.err));
    EXPECT_FALSE(state->Is(c.err));
    const RegisteredError* found = registry.Find(c.err);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Code(), 1105u);
    EXPECT_EQ(found->Codespace(), "storagev2");
  }
}

TEST(ErrorRegistryTest, IdentityIsCodespaceAndCodeNotTheNumberAlone) {
  ErrorRegistry registry;
  // Both errors share the number 7 and the text, so the codespace is the one thing that tells them
  // apart.
  auto a = registry.Register("storagev2", 7, "seven");
  auto b = registry.Register("other", 7, "seven");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(a->Is(a->Err()));
  EXPECT_FALSE(a->Is(b->Err()));
  // An error made from text alone has no registered identity, so equal wording does not make it
  // match, and the lookup below returns null.
  EXPECT_FALSE(a->Is(core::Error::New("seven")));
  EXPECT_EQ(registry.Find(core::Error::New("seven")), nullptr);
  EXPECT_EQ(registry.Find("storagev2", 8), nullptr);
  // Find returns a pointer into the registry, so the entries are compared by value here; b was
  // returned by Register as a separate object.
  EXPECT_EQ(*registry.Find(b->Wrap("x")), *b);
}

}  // namespace
}  // namespace zelk::chain

namespace zelk::chain {
namespace {

TEST(ErrorRegistryTest, IsFindsARegisteredErrorThroughAWrapChainInBothStyles) {
  ErrorRegistry registry;
  auto funds = registry.Register("sdk", 5, "insufficient funds");
  ASSERT_TRUE(funds.has_value());
  // Wrap puts the detail before the description and WithDetail puts it after. The two texts differ
  // while the identity stays the same.
  const core::Error detail_first = funds->Wrap("spendable balance 0stake is smaller than 1stake");
  EXPECT_EQ(detail_first.Text(), "spendable balance 0stake is smaller than 1stake: insufficient funds");
  const core::Error sentinel_first = funds->WithDetail("account cosmos1xyz");
  EXPECT_EQ(sentinel_first.Text(), "insufficient funds: account cosmos1xyz");
  // Two more layers of wrapping go around each style, so the registered error sits three levels
  // deep in the text.
  for (const core::Error& inner : {detail_first, sentinel_first}) {
    SCOPED_TRACE(inner.Text());
    const core::Error chain =
        core::Error::Wrap("failed to execute message; message index: 0",
                          core::Error::Wrap("service fee", inner));
    EXPECT_TRUE(funds->Is(chain));
    // Compares addresses: Find has to return the registry's own entry, which is at index 0 because
    // nothing else has been registered yet.
    EXPECT_EQ(registry.Find(chain), &registry.All()[0]);
    EXPECT_EQ(chain.Text(), "failed to execute message; message index: 0: service fee: " +
                                inner.Text());
  }
  // Another code of the codespace is another error.
  auto other = registry.Register("sdk", 4, "unauthorized");
  EXPECT_FALSE(other->Is(detail_first));
}

TEST(ErrorRegistryTest, FrameworkErrorsRegisterOnceWithTheirGrpcCodes) {
  ErrorRegistry registry;
  ASSERT_TRUE(RegisterFrameworkErrors(registry).has_value());
  // Equal counts show that each entry of the framework table got a place of its own, with no pair
  // listed twice.
  EXPECT_EQ(registry.All().size(), FrameworkErrors().size());
  EXPECT_EQ(registry.Find("sdk", 18)->GrpcCode(), kGrpcInvalidArgument);
  EXPECT_EQ(registry.Find("feegrant", 5)->Description(), "no allowance");
  // The pairs are taken after the first call, so a second call on the same registry has to fail.
  EXPECT_FALSE(RegisterFrameworkErrors(registry).has_value());
  // The made errors carry the registered identities.
  EXPECT_TRUE(registry.Find("sdk", 5)->Is(kErrInsufficientFunds.Wrap("x")));
  // These framework errors are ready-made constants and can be wrapped without going through a
  // registry.
  EXPECT_EQ(kErrNoAllowances.Wrap("fee-grant not found").Text(), "fee-grant not found: no allowance");
}

}  // namespace
}  // namespace zelk::chain
