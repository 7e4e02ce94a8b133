/*
 * Tests the claim arithmetic on its own, then whole passes and the loop with a fake EVM client, a
 * transaction client with a settable price and balances held in the fixture. Most pass tests check
 * the exact log line, as the log is where a pass explains its outcome, and count the claims that
 * reached the fake client. The figures build on one another: the default gas and price give a
 * buffer of about 1.9 OST, so 1 OST of cash claims and 2 OST does not.
 */
#include "cmd/zelk-miner/duties/claim/auto_claim.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/core/tests/fake_gateway_client.h"
#include "cmd/zelk-miner/duties/claim/auto_claim_rules.h"
#include "cmd/zelk-miner/text/amount_text.h"

namespace zelk::miner {
namespace {

const core::BigInt kOST = core::BigInt(1000000000000000000ull);

// 0.5 OST and the like.
core::BigInt Tokens(double whole_tenths) { return kOST * core::BigInt(int64_t(whole_tenths * 10)) / 10; }

// Records what each claim was asked for and gives back `next` and `probe` unchanged until the test
// sets them again; it does not link a claim to a later probe.
class FakeClaimClient final : public EvmClaimClient {
 public:
  ClaimOutcome Claim(const Context&, uint64_t gas, Duration limit) override {
    gases.push_back(gas);
    limits.push_back(limit);
    return next;
  }
  OpenClaimProbe ProbeOpenClaim(const Context&) override {
    ++probes;
    return probe;
  }
  ClaimOutcome next{"0xabc", std::nullopt};
  OpenClaimProbe probe;  // kNone: no claim open
  std::vector<uint64_t> gases;
  std::vector<Duration> limits;
  int probes = 0;
};

// A transaction client with the default gas and a settable price.
class PricedTx final : public testing::RecordingTxClient {
 public:
  // The key, address and chain arguments only satisfy the base class; a claim pass reads nothing
  // from this client but Gas and GasPrice.
  PricedTx() : RecordingTxClient(*eth::PrivateKey::FromHex(std::string(64, '1')), "cosmos1x", "c") {}
  uint64_t GasPrice() const override { return price; }
  uint64_t price = 47'619'047'620;
};

ClaimSettings Defaults() {
  // Filled by position: enabled, interval, minimum claim, gas buffer in proof transactions, claim
  // gas.
  return ClaimSettings{true, std::chrono::minutes(5), kOST, 20, 500'000};
}

TEST(AutoClaimRulesTest, DefaultFigures) {
  const core::BigInt proof = ProofTxFeeWei(2'000'000, 47'619'047'620);
  // 2,000,000 gas × 47,619,047,620 wei = 95,238,095,240,000,000 wei; twenty of these make the
  // target checked below.
  EXPECT_EQ(core::ToDecimal(proof), "95238095240000000");
  EXPECT_EQ(FormatOST(proof), "0.09523809524 OST");
  const core::BigInt target = ClaimTargetWei(20, proof);
  EXPECT_EQ(core::ToDecimal(target), "1904761904800000000");
  EXPECT_EQ(FormatOST(target), "1.9047619048 OST");
  EXPECT_EQ(core::ToDecimal(ClaimFeeWei(500'000, 47'619'047'620)), "23809523810000000");
  EXPECT_EQ(ClaimTargetWei(0, proof), 0);
  EXPECT_EQ(ClaimTargetWei(20, 0), 0);
  EXPECT_EQ(ClaimFeeWei(0, 5), 0);
}

TEST(AutoClaimRulesTest, Decisions) {
  const core::BigInt target = ClaimTargetWei(20, ProofTxFeeWei(2'000'000, 47'619'047'620));
  // The last case has claimable exactly at the minimum and far more cash than any buffer here, so
  // it shows both that the minimum is inclusive and that a target of 0 ignores cash.
  struct Case {
    const char* name;
    core::BigInt claimable, cash, target;
    bool claim;
    std::string reason;
  } cases[] = {
      {"below the minimum", Tokens(0.5), 0, target, false, "claimable 0.5 OST below -claim-min 1 OST"},
      {"cash at/above the buffer", Tokens(3), Tokens(2), target, false,
       "cash 2 OST at/above buffer 1.9047619048 OST"},
      {"cash below the buffer", Tokens(3), Tokens(1), target, true,
       "cash below buffer and claimable above minimum"},
      {"no target", Tokens(1), Tokens(100), 0, true, "cash below buffer and claimable above minimum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClaimDecision d = ShouldClaimNow(c.claimable, c.cash, kOST, c.target);
    EXPECT_EQ(d.claim, c.claim);
    EXPECT_EQ(d.reason, c.reason);
  }
}

class AutoClaimTest : public ::testing::Test {
 protected:
  // The lambdas read the fixture's members when called, so a test can change the balances between
  // passes of the same AutoClaim. The fixture must outlive the object built from these sources.
  AutoClaimSources Sources(bool with_evm = true) {
    AutoClaimSources s;
    s.claimable = [this](const Context&) -> core::Result<core::BigInt> {
      if (claimable_error) return core::Fail(*claimable_error);
      return claimable;
    };
    s.liquid_balance = [this](const Context&) -> core::Result<core::BigInt> { return cash; };
    s.tx = &tx;
    s.evm = with_evm ? &evm : nullptr;
    s.log = [this](std::string_view l) { logs.emplace_back(l); };
    return s;
  }
  // Compares whole lines, so a changed word or figure in a message fails the test.
  bool Logged(std::string_view line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  Context ctx;
  PricedTx tx;
  FakeClaimClient evm;
  // The defaults lead to a claim: 3 OST is above the 1 OST minimum and 1 OST of cash is below the
  // buffer. Tests change only what should alter that.
  core::BigInt claimable = Tokens(3), cash = Tokens(1);
  std::optional<core::Error> claimable_error;
  std::vector<std::string> logs;
};

TEST_F(AutoClaimTest, ClaimsWhenCashIsBelowTheBuffer) {
  AutoClaim(Sources(), Defaults()).Once(ctx);
  EXPECT_TRUE(Logged("auto-claim: claimable=3 OST cash=1 OST proof_tx_fee=0.09523809524 OST "
                     "target_cash=1.9047619048 OST min_claim=1 OST"));
  EXPECT_EQ(evm.gases, std::vector<uint64_t>{500'000});
  // The receipt limit handed to the client is the pass interval.
  EXPECT_EQ(evm.limits, std::vector<Duration>{std::chrono::minutes(5)});
  EXPECT_TRUE(Logged("auto-claim: claim submitted tx=0xabc claimable_was=3 OST claim_gas=500000"));
}

TEST_F(AutoClaimTest, PassesThatDoNotClaim) {
  // The third case holds 1000 wei and has no EVM client either, yet expects the top-up message,
  // which pins the fee check ahead of the check for -evm-rpc.
  struct Case {
    const char* name;
    core::BigInt claimable, cash;
    uint64_t price;
    bool with_evm;
    std::string line;
  } cases[] = {
      {"below the minimum", Tokens(0.5), Tokens(1), 47'619'047'620, true,
       "auto-claim: skip (claimable 0.5 OST below -claim-min 1 OST)"},
      {"cash above the buffer", Tokens(3), Tokens(2), 47'619'047'620, true,
       "auto-claim: skip (cash 2 OST at/above buffer 1.9047619048 OST)"},
      {"cannot pay the claim fee", Tokens(3), 1000, 47'619'047'620, false,
       "WARNING: auto-claim: liquid balance 0.000000000000001 OST cannot pay claim gas fee "
       "0.02380952381 OST (claimable 3 OST); waiting for a top-up"},
      {"no EVM endpoint", Tokens(3), Tokens(1), 47'619'047'620, false,
       "WARNING: auto-claim: claimable 3 OST but -evm-rpc is not configured; claimMiningRewards "
       "is native-only, set -evm-rpc to claim (proving continues)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    claimable = c.claimable;
    cash = c.cash;
    tx.price = c.price;
    AutoClaim(Sources(c.with_evm), Defaults()).Once(ctx);
    EXPECT_TRUE(Logged(c.line));
  }
  // Checked once after the loop, as the recorded claims add up over the cases; it matters for the
  // first two, which do have a client.
  EXPECT_TRUE(evm.gases.empty());
}

// There are two ways to a target of 0. A price of 0 makes the proof fee 0, and the claim fee as
// well, so the cash check passes; a buffer of 0 does it at a normal price. Each must claim despite
// 100 OST of cash.
TEST_F(AutoClaimTest, AZeroPriceOrBufferClaimsWhateverTheCash) {
  cash = Tokens(100);
  tx.price = 0;
  AutoClaim(Sources(), Defaults()).Once(ctx);
  ClaimSettings no_buffer = Defaults();
  no_buffer.gas_buffer = 0;
  tx.price = 47'619'047'620;
  AutoClaim(Sources(), no_buffer).Once(ctx);
  EXPECT_EQ(evm.gases.size(), 2u);
}

TEST_F(AutoClaimTest, FailuresAreLoggedOnce) {
  claimable_error = core::Error::New("GET /miners/0x1/rewards: HTTP 502");
  AutoClaim(Sources(), Defaults()).Once(ctx);
  // Comparing the whole log shows that the pass stopped at the failed read, before the line with
  // the balances.
  EXPECT_EQ(logs, std::vector<std::string>{"WARNING: auto-claim: read claimable: GET "
                                           "/miners/0x1/rewards: HTTP 502 (proving continues)"});
  claimable_error.reset();
  logs.clear();
  evm.next = {"0xdef", core::Error::New("claim reverted: 0xdef")};
  AutoClaim(Sources(), Defaults()).Once(ctx);
  EXPECT_TRUE(Logged("WARNING: auto-claim: claim failed: claim reverted: 0xdef (claimable=3 OST "
                     "cash=1 OST fee=0.02380952381 OST); proving continues"));
}

// A claim whose receipt did not come within the interval is probed on every later pass; what the
// probe finds decides whether the pass may claim.
TEST_F(AutoClaimTest, AnOpenClaimIsProbedBeforeEachPass) {
  // One object serves all the passes, but it keeps no record of the open claim; that knowledge
  // belongs to the EVM client, here set through `evm.probe`.
  AutoClaim claim(Sources(), Defaults());
  // The trailing true is `receipt_pending`, which together with the hash brings out the "gave up
  // waiting" line.
  evm.next = {"0xaaa", core::Error::New("wait for 0xaaa: no receipt after 5m0s"), true};
  claim.Once(ctx);
  // The first pass probes as well, although no claim is open yet.
  EXPECT_EQ(evm.probes, 1);
  EXPECT_TRUE(Logged("auto-claim: gave up waiting for the receipt of tx=0xaaa; probing it again "
                     "next round"));
  struct Case {
    const char* name;
    OpenClaimProbe probe;
    std::string line;
    bool claims;
  } cases[] = {
      {"mined", {OpenClaimState::kMined, "0xaaa", EvmReceipt{1}, std::nullopt},
       "auto-claim: earlier claim tx=0xaaa mined with status 1", true},
      {"still pending",
       {OpenClaimState::kPending, "0xaaa", std::nullopt, std::nullopt},
       "auto-claim: earlier claim tx=0xaaa still pending; a claim now replaces it (same nonce, "
       "higher fee)",
       true},
      {"gone", {OpenClaimState::kGone, "0xaaa", std::nullopt, std::nullopt},
       "auto-claim: earlier claim tx=0xaaa is unknown to the node; its nonce is free again", true},
      {"unreadable",
       {OpenClaimState::kUnknown, "0xaaa", std::nullopt, core::Error::New("502 Bad Gateway")},
       "WARNING: auto-claim: probe earlier claim tx=0xaaa: 502 Bad Gateway (no new claim until "
       "it is resolved)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    evm.probe = c.probe;
    evm.next = {"0xbbb", std::nullopt};
    // The recorded claims pile up over the cases, so each case compares with the count before its
    // own pass.
    const size_t claims_before = evm.gases.size();
    claim.Once(ctx);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(evm.gases.size() - claims_before, c.claims ? 1u : 0u);
  }
  logs.clear();
  evm.probe = {};
  // The last field names the transaction that was replaced. The pass takes this from the claim's
  // outcome, not from the probe, which reports nothing open here.
  evm.next = {"0xccc", std::nullopt, false, true, "0xaaa"};
  claim.Once(ctx);
  EXPECT_TRUE(Logged("auto-claim: claim tx=0xccc replaced the pending tx=0xaaa"));
}

TEST_F(AutoClaimTest, TheLoop) {
  ClaimSettings off = Defaults();
  off.enabled = false;
  AutoClaim(Sources(), off).Loop(ctx);
  EXPECT_EQ(logs, std::vector<std::string>{"auto-claim: disabled by -claim=false"});
  logs.clear();
  ClaimSettings zero = Defaults();
  // An interval of 0 must fall back to five minutes, seen as 5m0s in the enabled line.
  zero.interval = Duration(0);
  // Cancelled beforehand so that the loop ends at its first wait. Once does not check the context
  // itself, so the pass made before that wait still claims.
  ctx.Cancel();
  AutoClaim(Sources(), zero).Loop(ctx);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0], "auto-claim: enabled interval=5m0s min_claim=1 OST gas_buffer=20 "
                     "claim_gas=500000");
  EXPECT_EQ(evm.gases.size(), 1u) << "one pass at once, then the context ended";
}

}  // namespace
}  // namespace zelk::miner
