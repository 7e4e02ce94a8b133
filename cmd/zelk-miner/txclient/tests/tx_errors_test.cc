/*
 * Pins down the wording of a broadcast rejection and how failed attempts are sorted into sequence
 * mismatch, out of gas and transient. Two helpers build the attempts: one with only an error text,
 * one with a structured refusal whose text comes from the same rejection. The table runs all three
 * classifiers on every row, so a text that one of them claims wrongly shows up too.
 */
#include "cmd/zelk-miner/txclient/tx_errors.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

// Without a rejection the classifiers have no code to look at, so the text alone decides.
AttemptError Plain(std::string text) { return {core::Error::New(std::move(text)), std::nullopt}; }
// The error is built from the rejection it travels with, so the log appears in the error text as
// well. Refused(5, "Out Of Gas") is thus recognised by its text although its code is not 11.
AttemptError Refused(uint32_t code, std::string log = "") {
  BroadcastRejection r{"AB", code, std::move(log)};
  return {r.ToError(), r};
}

TEST(TxErrorsTest, RejectionTexts) {
  EXPECT_EQ((BroadcastRejection{"AB12", 5, "insufficient funds"}).Text(),
            "broadcast rejected (tx=AB12 code=5): insufficient funds");
  EXPECT_EQ((BroadcastRejection{"AB12", 5, ""}).Text(), "broadcast rejected (tx=AB12 code=5)");
  EXPECT_TRUE((BroadcastRejection{"", 1, ""}).ToError().Is(kBroadcastRejected));
}

TEST(TxErrorsTest, Classification) {
  // The flags are independent answers, yet no row sets more than one. The 503 row sets none: its
  // text contains a transient marker, but the error's kind rules that out first.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, so it yields no sequence.
  struct Case {
    const char* name;
    AttemptError e;
    bool mismatch, out_of_gas, transient;
  } cases[] = {
      {"code 32", Refused(32), true, false, false},
      {"code 11", Refused(11), false, true, false},
      {"other code with out-of-gas log", Refused(5, "Out Of Gas"), false, true, false},
      {"refusal mentioning 503 is never transient", Refused(7, "503"), false, false, false},
      {"expected N, got", Plain("account sequence mismatch, expected 12, got 11"), true, false,
       false},
      {"expected without got", Plain("expected 12 got 11"), false, false, false},
      {"expected beyond 64 bits", Plain("expected 18446744073709551616, got 1"), false, false,
       false},
      {"second match is not read", Plain("expected x, got; expected 5, got 4"), true, false, false},
      {"out of gas text", Plain("gas wanted 5: OUT OF GAS"), false, true, false},
      {"HTTP 502", Plain("broadcast: HTTP 502: busy"), false, false, true},
      {"http 429", Plain("broadcast: HTTP 429: slow down"), false, false, true},
      {"eof", Plain("Post \"x\": unexpected EOF"), false, false, true},
      {"tls", Plain("TLS handshake timeout"), false, false, true},
      {"HTTP 400", Plain("broadcast: HTTP 400: bad request"), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSequenceMismatch(c.e), c.mismatch);
    EXPECT_EQ(IsOutOfGasReport(c.e), c.out_of_gas);
    EXPECT_EQ(IsTransientTxError(c.e.error), c.transient);
  }
  // The pattern may start anywhere in the text, and the number returned is the expected one, not
  // the one after "got".
  EXPECT_EQ(ExpectedSequenceFromError("x expected 42, got 41"), 42u);
}

}  // namespace
}  // namespace zelk::miner
