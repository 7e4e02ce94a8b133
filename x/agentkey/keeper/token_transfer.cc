// The ERC-20 transfer a MsgTransferToken runs in the EVM.
//
// call data (68 bytes) := a9059cbb (transfer(address,uint256))
//                         | 12 zero bytes | recipient (20) | amount (32, unsigned big-endian)
#include "x/agentkey/keeper/token_transfer.h"

#include <algorithm>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "platform/eth/address.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {

// Starts from 68 zero bytes and fills in only the selector, the recipient and the amount's
// significant bytes, so all padding is zero already.
core::Bytes TransferCallData(const chain::EvmAddress& to, const chain::Int& amount) {
  core::Bytes data(68, 0);
  std::copy(kTransferSelector.begin(), kTransferSelector.end(), data.begin());
  // The recipient takes bytes 16 to 35: 4 selector bytes and 12 padding bytes come first.
  std::copy(to.begin(), to.end(), data.begin() + 16);
  core::BigInt v = amount.Big();
  // Writes the lowest byte at the end and moves left: 258 puts 2 in data[67] and 1 in data[66],
  // then stops.
  for (int i = 67; i >= 36 && !v.is_zero(); --i) {
    data[i] = static_cast<uint8_t>(static_cast<unsigned>(v & 0xff));
    v >>= 8;
  }
  return data;
}

core::Status Keeper::ExecuteTokenTransfer(chain::Context& ctx, const chain::EvmAddress& from,
                                          const chain::EvmAddress& token,
                                          const chain::EvmAddress& to,
                                          const chain::Int& amount) const {
  if (s_.evm == nullptr) return FailWith(kErrTokenTransferFailed, "EVM keeper is not configured");
  auto hash = s_.evm->GetCodeHash(ctx, token);
  if (!hash) return FailWith(kErrTokenTransferFailed, hash.error().Text());
  // A call to an address without code succeeds and returns nothing, which the return check below
  // would accept as a completed transfer.
  if (*hash == chain::kEmptyCodeHash) {
    return FailWith(kErrTokenTransferFailed, eth::ChecksumHex(token) + " is not a contract");
  }
  // Must come before TransferCallData, which takes no negative amount.
  if (amount.IsNegative()) return FailWith(kErrInvalidRequest, "token amount must not be negative");
  auto result = s_.evm->CallEVMWithData(ctx, from, token, TransferCallData(to, amount),
                                        /*commit=*/true, kTokenTransferGasCap);
  if (!result) return FailWith(kErrTokenTransferFailed, result.error().Text());
  const core::Bytes& ret = result->return_data;
  // Empty return data passes, as some tokens return nothing; std::all_of is true for an empty
  // range, hence the separate test. 32 zero bytes are refused, 31 zeros and a 1 pass.
  if (!ret.empty() && std::all_of(ret.begin(), ret.end(), [](uint8_t b) { return b == 0; })) {
    return FailWith(kErrTokenTransferFailed, "token returned false");
  }
  return {};
}

}  // namespace zelk::agentkey
