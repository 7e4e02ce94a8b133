/*
 * Sorts failed submissions by the chain's result code where there is one and by the error text
 * otherwise. A rejection renders itself to text and wraps that in an error of its own kind, which
 * is how the transient check tells it from transport faults.
 */
#include "cmd/zelk-miner/txclient/tx_errors.h"

#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/parse_number.h"

namespace zelk::miner {

std::string BroadcastRejection::Text() const {
  std::string text = "broadcast rejected (tx=" + hash + " code=" + std::to_string(code) + ")";
  if (!log.empty()) text += ": " + log;
  return text;
}

core::Error BroadcastRejection::ToError() const {
  return core::Error::OfKind(kBroadcastRejected, Text());
}

bool IsTransientTxError(const core::Error& err) {
  // Has to come before the text search: a rejection's text includes the hash and the log, where
  // digits such as "503" may occur by chance.
  if (err.Is(kBroadcastRejected)) return false;
  return ContainsAny(LowerAscii(err.Text()),
                     {"502", "503", "504", "bad gateway", "gateway timeout", "service unavailable",
                      "http 500", "http 429", "internal server error", "too many requests",
                      "timeout", "timed out", "connection refused", "connection reset", "eof",
                      "no such host", "network is unreachable", "tls handshake"});
}

std::optional<uint64_t> ExpectedSequenceFromError(const std::string& text) {
  static constexpr std::string_view kExpected = "expected ";
  // The first place where "expected ", digits and ", got" follow one another.
  for (size_t at = text.find(kExpected); at != std::string::npos;
       at = text.find(kExpected, at + 1)) {
    const size_t start = at + kExpected.size();
    size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Skips a hit without digits or without ", got" and searches on. In "unexpected EOF" the hit
    // is followed by "E", so it is passed over. compare is valid even when end equals the text's
    // size.
    if (end == start || text.compare(end, 5, ", got") != 0) continue;
    auto n = core::ParseUint(std::string_view(text).substr(start, end - start), 10, 64);
    // A number too large for 64 bits ends the search, even if a later match would fit.
    if (!n) return std::nullopt;
    return *n;
  }
  return std::nullopt;
}

// Code 32 suffices without any number in the text, so a true result does not promise that
// ExpectedSequenceFromError finds one.
bool IsSequenceMismatch(const AttemptError& e) {
  if (e.rejection && e.rejection->code == kCodeWrongSequence) return true;
  return ExpectedSequenceFromError(e.error.Text()).has_value();
}

bool IsOutOfGasReport(const AttemptError& e) {
  if (e.rejection && e.rejection->code == kCodeOutOfGas) return true;
  return LowerAscii(e.error.Text()).find("out of gas") != std::string::npos;
}

}  // namespace zelk::miner
