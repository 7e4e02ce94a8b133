// The failures of the chain query client that are its own (not a transport's or a decoder's),
// each an identity in the codespace "miner/chain" with one exact text. Failures of a decoder
// are wrapped behind the query's context ("decode rpc response: ...") and stay recognisable
// through Is().
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

inline constexpr std::string_view kChainQueryCodespace = "miner/chain";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class ChainQueryReason : uint32_t {
  kRpcHttpStatus = 1,   // status
  kRpcError,            // code, message
  kNoResult,            // "rpc response has no result"
  kAbciQueryFailed,     // code, log
  kNodeStatusHttp,      // status
  kNoNetworkId,         // "node status carries no network id"
  kNoMinGasPrice,       // "fee-market params carry no minimum gas price"
  kMinGasPriceTooWide,  // price in wei
  kIntentNotFound,      // intent id
  kTaskStill,           // status, assignee
};

core::ErrorKind KindOf(ChainQueryReason reason);
core::Error ChainQueryError(ChainQueryReason reason,
                            std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> ChainQueryFail(
    ChainQueryReason reason, std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(ChainQueryError(reason, args));
}

}  // namespace zelk::miner
