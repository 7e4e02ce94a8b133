// The staking service as modules see it: validators by their consensus address (the block
// proposer's address in the context).
#pragma once

#include <optional>
#include <string>

#include "platform/chain/int.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

class Context;

struct Validator {
  std::string operator_address;  // bech32 text
  core::Bytes cons_address;
  Int tokens;
  bool jailed = false;

  bool operator==(const Validator&) const = default;
};

class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;

  // The validator of a consensus address, or nothing.
  virtual core::Result<std::optional<Validator>> GetValidatorByConsAddr(
      Context& ctx, core::ByteView cons_address) = 0;
};

}  // namespace zelk::chain
