/*
 * Tells failed submissions worth repeating from final ones by the error's kind and wording.
 */
#include "cmd/zelk-miner/tx_client.h"

#include "cmd/zelk-miner/lower_text.h"

namespace zelk::miner {

bool IsTransientTxError(const core::Error& err) {
  // The kind goes first, because a refusal's text may itself contain words such as "timeout".
  if (err.Is(kBroadcastRejected)) return false;
  return ContainsAny(LowerAscii(err.Text()),
                     {"502", "503", "504", "bad gateway", "gateway timeout", "service unavailable",
                      "http 500", "http 429", "internal server error", "too many requests",
                      "timeout", "timed out", "connection refused", "connection reset", "eof",
                      "no such host", "network is unreachable", "tls handshake"});
}

}  // namespace zelk::miner
