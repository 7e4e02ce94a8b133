// A broadcast's signature recovered ahead of the check: the check takes that answer only for
// the account number it was made for, and recovers the signature itself for any other.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

constexpr uint64_t kNumber = 7;
const std::string kChain = "zelk-testnet-v2";

// The account number is part of what is signed, so signing the same send for 7 and for 8 gives one
// signature that verifies for 7 and one that does not.
TEST(BroadcastRecoveryTest, TheCheckTakesARecoveryMadeAheadOnlyForItsAccountNumber) {
  const nodetest::Signer alice = nodetest::Alice();
  nodetest::TxOptions opts;
  opts.account_number = kNumber;
  std::string signature, other_signature;
  const core::Bytes tx = nodetest::SignedTx(
      kNumber, alice, {nodetest::Send(alice.bech32, nodetest::Bob().bech32, 5)}, opts, &signature);
  // A signature over the same transaction for another account number: it does not verify here.
  nodetest::TxOptions other_opts = opts;
  other_opts.account_number = kNumber + 1;
  (void)nodetest::SignedTx(kNumber + 1, alice,
                           {nodetest::Send(alice.bech32, nodetest::Bob().bech32, 5)}, other_opts,
                           &other_signature);
  // Were the two equal, the cases below that expect a bad signature would be running with a good
  // one.
  ASSERT_NE(signature, other_signature);
  auto lookup = [&](const std::string& signer) -> std::optional<CheckedAccount> {
    if (signer != alice.bech32) return std::nullopt;
    return CheckedAccount{kNumber, 0};
  };
  EXPECT_EQ(BroadcastSigner(tx), alice.bech32);
  EXPECT_TRUE(RecoverBroadcastSignature(tx, signature, kChain, kNumber).valid);
  EXPECT_FALSE(RecoverBroadcastSignature(tx, other_signature, kChain, kNumber).valid);
  EXPECT_FALSE(RecoverBroadcastSignature(tx, signature, kChain, kNumber + 1).valid);

  struct Case {
    const char* name;
    const std::string* signature;
    std::optional<SignatureRecovery> ahead;
    bool accepted;
  };
  // The recoveries are written by hand, some against the truth, to show which answer was used. One
  // marked invalid for number 7 refuses even the good signature, so it was taken as given. Those
  // for number 8 are passed over: the bad signature is still refused though its recovery says
  // valid, and the good one is accepted though its recovery says invalid.
  const Case cases[] = {
      {"no recovery ahead, a good signature", &signature, std::nullopt, true},
      {"no recovery ahead, a bad signature", &other_signature, std::nullopt, false},
      {"a valid recovery for the number", &signature, SignatureRecovery{kNumber, true}, true},
      {"an invalid recovery for the number", &signature, SignatureRecovery{kNumber, false}, false},
      {"a valid recovery for another number, a bad signature", &other_signature,
       SignatureRecovery{kNumber + 1, true}, false},
      {"an invalid recovery for another number, a good signature", &signature,
       SignatureRecovery{kNumber + 1, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BroadcastCheck check = CheckBroadcast(tx, *c.signature, kChain, lookup, c.ahead);
    // The signer is reported for refused broadcasts as well as accepted ones.
    EXPECT_EQ(check.signer, alice.bech32);
    if (c.accepted) {
      EXPECT_FALSE(check.refusal.has_value()) << check.refusal->log;
    } else {
      ASSERT_TRUE(check.refusal.has_value());
      // A refusal reads the same whether the check recovered the signature itself or took the
      // answer made ahead.
      EXPECT_EQ(check.refusal->code, 4u);
      EXPECT_EQ(check.refusal->log, "signature verification failed");
    }
  }
}

}  // namespace
}  // namespace zelk::fakenet
