// The miner registry's plain errors. A detailed error made with Wrapf(base, "...") reads
// "base text: detail" and still matches its base through Error::Is.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "miner not found"
const core::Error& ErrMinerNotFound();
// "miner address cannot change"
const core::Error& ErrMinerAddressImmutable();
// "miner address already belongs to another ID"
const core::Error& ErrMinerAddressTaken();
// "invalid audit weight aggregate"
const core::Error& ErrInvalidAuditWeight();
// "miner state does not allow this operation"
const core::Error& ErrMinerStateForbids();
// "miner stake is below the minimum"
const core::Error& ErrMinerStakeBelowMinimum();
// "miner capacity is insufficient"
const core::Error& ErrMinerCapacityInsufficient();
// "miner is not active"
const core::Error& ErrMinerNotActive();
// "miner public key is invalid"
const core::Error& ErrMinerPublicKeyInvalid();
// "provider announcement is invalid"
const core::Error& ErrProviderAnnouncementInvalid();

}  // namespace zelk::storage::keeper
