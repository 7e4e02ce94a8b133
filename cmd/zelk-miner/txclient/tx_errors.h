// The classification of a failed submission attempt: a chain refusal at broadcast (with the
// chain's code), a sequence mismatch, an out-of-gas report and a passing fault worth a retry.
//
// The errors the client makes itself carry kinds (kBroadcastRejected, kSubmitCoolingDown).
// The rest is read from texts that come from outside: the chain's log of a refused transaction
// ("account sequence mismatch, expected N, got M", "out of gas"), the gateway's error bodies and
// the HTTP status it answered with ("HTTP 502"), and the transport's reasons as libcurl words
// them. Those texts are the contract: the functions below read them case-blind
// (text/lower_text.h), as they are worded there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace zelk::miner {

// A transaction the chain refused: "broadcast rejected (tx=%s code=%d): %s".
inline constexpr core::ErrorKind kBroadcastRejected{"txclient", 1};
// A submission refused before any attempt while the client backs off after repeated sequence
// mismatches: "cooling down after a sequence mismatch: %s left".
inline constexpr core::ErrorKind kSubmitCoolingDown{"txclient", 2};

// The chain framework's result codes that the retry policy reads.
inline constexpr uint32_t kCodeOutOfGas = 11;
inline constexpr uint32_t kCodeWrongSequence = 32;
// The pool holds the same transaction already (sent before, its answer lost).
inline constexpr uint32_t kCodeTxInPool = 19;

// A transaction the chain refused at broadcast: the hash the gateway reported, the chain's
// result code and its log (possibly empty).
struct BroadcastRejection {
  std::string hash;
  uint32_t code = 0;
  std::string log;

  // "broadcast rejected (tx=%s code=%d): %s", or without ": %s" when the log is empty.
  std::string Text() const;
  // The error of kind kBroadcastRejected with Text().
  core::Error ToError() const;
};

// A failed attempt: its error and, when the chain refused the transaction, the refusal.
struct AttemptError {
  core::Error error;
  std::optional<BroadcastRejection> rejection;
};

// True when `err` is not a broadcast rejection and its lower-cased text contains one of the
// texts of a passing fault ("502", "503", "504", "bad gateway", "gateway timeout", "service
// unavailable", "http 500", "http 429", "internal server error", "too many requests",
// "timeout", "timed out", "connection refused", "connection reset", "eof", "no such host",
// "network is unreachable", "tls handshake").
bool IsTransientTxError(const core::Error& err);

// The number in the first "expected N, got" of a text, when N fits 64 bits.
std::optional<uint64_t> ExpectedSequenceFromError(const std::string& text);
// A refusal with code 32, or an error text with "expected N, got".
bool IsSequenceMismatch(const AttemptError& e);
// A refusal with code 11, or an error text that contains "out of gas" in any letter case.
bool IsOutOfGasReport(const AttemptError& e);

}  // namespace zelk::miner
