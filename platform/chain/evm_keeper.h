// The EVM service as modules see it, as far as token transfers need it: the EVM chain id, the
// code hash of an address and a call of a contract with call data.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

class Context;

using EvmAddress = std::array<uint8_t, 20>;
using EvmHash = std::array<uint8_t, 32>;

// Keccak-256 of empty input: the code hash of an address without code.
inline constexpr EvmHash kEmptyCodeHash = {
    0xc5, 0xd2, 0x46, 0x01, 0x86, 0xf7, 0x23, 0x3c, 0x92, 0x7e, 0x7d, 0xb2, 0xdc, 0xc7, 0x03, 0xc0,
    0xe5, 0x00, 0xb6, 0x53, 0xca, 0x82, 0x27, 0x3b, 0x7b, 0xfa, 0xd8, 0x04, 0x5d, 0x85, 0xa4, 0x70};

struct EvmCallResult {
  core::Bytes return_data;
  uint64_t gas_used = 0;
};

class EvmKeeper {
 public:
  virtual ~EvmKeeper() = default;

  // The EVM chain id; "EVM chain id is not configured" before it is.
  virtual core::Result<uint64_t> ChainId(Context& ctx) = 0;
  // The Keccak-256 hash of the code at an address; kEmptyCodeHash when it has none.
  virtual core::Result<EvmHash> GetCodeHash(Context& ctx, const EvmAddress& address) = 0;
  // Calls `contract` from `from` with call data and no value, within `gas_cap`. With `commit`
  // the call's state changes are kept (in the context's branch). A revert or any other failure
  // of the call is an error; nothing of a failed call is kept.
  virtual core::Result<EvmCallResult> CallEVMWithData(Context& ctx, const EvmAddress& from,
                                                      const EvmAddress& contract,
                                                      core::ByteView data, bool commit,
                                                      uint64_t gas_cap) = 0;
};

}  // namespace zelk::chain
