/*
 * Ties the reasons a chain query can fail for to their message texts and builds errors from them.
 * The kind and the error of a reason both come from one compile-time table, so the two functions
 * work from the same entries.
 */
#include "cmd/zelk-miner/chain/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::miner {
namespace {

using R = core::ReasonText<ChainQueryReason>;

// Arguments at the call sites must match a text's placeholders in number and order: kTaskStill
// takes the status, then the assignee. Numbers arrive already written out as text, also for %d.
constexpr core::ReasonTable kReasons{
    kChainQueryCodespace,
    std::array{
        R{ChainQueryReason::kRpcHttpStatus, "rpc HTTP %d"},
        R{ChainQueryReason::kRpcError, "rpc error %d: %s"},
        R{ChainQueryReason::kNoResult, "rpc response has no result"},
        R{ChainQueryReason::kAbciQueryFailed, "abci_query failed (code %d): %s"},
        R{ChainQueryReason::kNodeStatusHttp, "node status: HTTP %d"},
        R{ChainQueryReason::kNoNetworkId, "node status carries no network id"},
        R{ChainQueryReason::kNoMinGasPrice, "fee-market params carry no minimum gas price"},
        R{ChainQueryReason::kMinGasPriceTooWide,
          "fee-market minimum gas price %s wei/gas does not fit 64 bits"},
        R{ChainQueryReason::kIntentNotFound, "intent %s not found"},
        R{ChainQueryReason::kTaskStill, "task still %q (assignee %q)"},
    }};

}  // namespace

core::ErrorKind KindOf(ChainQueryReason reason) { return kReasons.Kind(reason); }

core::Error ChainQueryError(ChainQueryReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::miner
