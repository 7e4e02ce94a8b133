// The staking fake's record keys, errors and small readers (fake_staking_keeper.h gives the
// store layout), shared by its message, query and block-hook files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chain/account.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/int.h"
#include "platform/chain/store/kv_store.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::chain::fakes::staking {

inline constexpr uint8_t kConsPrefix = 0x21;
inline constexpr uint8_t kValidatorPrefix = 0x22;
inline constexpr uint8_t kDelegationPrefix = 0x31;
inline constexpr uint8_t kQueuePrefix = 0x41;
inline constexpr uint8_t kDelegatorQueuePrefix = 0x42;
inline constexpr uint8_t kParamsKey = 0x50;
inline constexpr uint8_t kSeqKey = 0x51;

inline constexpr FrameworkError kErrNoValidator{"staking", 3, kGrpcUnknown,
                                                "validator does not exist"};
inline constexpr FrameworkError kErrValidatorJailed{"staking", 4, kGrpcUnknown,
                                                    "validator for this address is currently jailed"};
inline constexpr FrameworkError kErrBadShares{"staking", 18, kGrpcUnknown,
                                              "invalid shares amount"};
inline constexpr FrameworkError kErrNoDelegation{"staking", 19, kGrpcUnknown,
                                                 "no delegation for (address, validator) tuple"};
inline constexpr FrameworkError kErrNoDistribution{"distribution", 6, kGrpcUnknown,
                                                   "no delegation distribution info"};

// 10^18: the scale of reward indexes and pending rewards.
core::BigInt RewardScale();

struct Params {
  int64_t unbonding_time_seconds = 1'814'400;  // 21 days
  core::BigInt reward_per_block_wei = core::BigInt("1000000000000000000");
  std::string bond_denom = "wei";
};

proto::Json ParamsJson(const Params& p);
core::Result<Params> ParamsFrom(const proto::Json& j);

// A validator's operator bytes from "cosmosvaloper1..." or "0x" and 40 hexadecimal digits.
core::Result<AccAddress> OperatorFrom(std::string_view text);
std::string OperatorText(const AccAddress& op);

// Big-endian 8 bytes.
core::Bytes BigEndian64(uint64_t v);

// A decimal text member of a record (absent: 0).
core::Result<core::BigInt> AmountAt(const proto::Json& record, const char* key);

core::Bytes ValidatorKey(const AccAddress& op);
core::Bytes DelegationKey(const AccAddress& delegator, const AccAddress& op);
core::Result<std::optional<proto::Json>> LoadValidator(KVStore& store, const AccAddress& op);
core::Result<std::optional<proto::Json>> LoadDelegation(KVStore& store, const AccAddress& delegator,
                                                        const AccAddress& op);
// The delegation's unpaid reward (scaled by 10^18), settled at the validator's index.
core::Result<core::BigInt> SettledPending(const proto::Json& delegation,
                                          const proto::Json& validator);
core::Result<Params> LoadParams(KVStore& store);

}  // namespace zelk::chain::fakes::staking
