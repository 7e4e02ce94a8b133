// The fee-grant service as modules see it: one allowance per (granter, grantee), held packed
// in an Any (the basic allowance, cosmos.feegrant.v1beta1.BasicAllowance, is the kind this
// framework spends; other kinds are stored and returned as given).
//
// Texts: a missing allowance is "fee-grant not found: no allowance" (feegrant 5); granting over
// an existing one is "fee allowance already exists: invalid request" (sdk 18); an expiration
// before the block time is "expiration is before current block time: fee allowance expired"
// (feegrant 3).
#pragma once

#include "platform/chain/account.h"
#include "platform/chain/coins.h"
#include "platform/core/error.h"
#include "proto/google/protobuf/any.zpb.h"

namespace zelk::chain {

class Context;

class FeeGrantKeeper {
 public:
  virtual ~FeeGrantKeeper() = default;

  virtual core::Result<zelk::wkt::Any> GetAllowance(Context& ctx, const AccAddress& granter,
                                                           const AccAddress& grantee) = 0;
  virtual core::Status GrantAllowance(Context& ctx, const AccAddress& granter,
                                      const AccAddress& grantee,
                                      const zelk::wkt::Any& allowance) = 0;
  // Replaces an existing allowance; a missing one is the not-found error.
  virtual core::Status UpdateAllowance(Context& ctx, const AccAddress& granter,
                                       const AccAddress& grantee,
                                       const zelk::wkt::Any& allowance) = 0;
  // Removes an allowance; a missing one is the not-found error.
  virtual core::Status RevokeAllowance(Context& ctx, const AccAddress& granter,
                                       const AccAddress& grantee) = 0;
  // Spends `fee` from a basic allowance: "basic allowance: fee allowance expired" (feegrant 3)
  // once expired (the grant is then removed), "basic allowance: fee limit exceeded"
  // (feegrant 2) beyond the spend limit; otherwise the limit goes down by the fee.
  virtual core::Status UseGrantedFees(Context& ctx, const AccAddress& granter,
                                      const AccAddress& grantee, const Coins& fee) = 0;
};

}  // namespace zelk::chain
