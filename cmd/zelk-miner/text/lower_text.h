// Case-blind tests of texts. The miner's own errors carry kinds and are told apart by them;
// these serve the texts that come from outside, where the text is all there is and matching it
// is the contract: the chain's log of a refused transaction, the gateway's error bodies and the
// HTTP status it answered with, the transport's reasons as libcurl words them
// (txclient/tx_errors.h, core/reconnect.h), and names that compare without regard to case
// (hex digests, host names, account forms).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelk::miner {

// ASCII letters lowered, every other byte kept.
std::string LowerAscii(std::string_view text);
// True when `text` contains any of `needles`.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles);

}  // namespace zelk::miner
