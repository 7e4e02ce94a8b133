// The ABCI query paths that the miner sends to a chain node, each sent unchanged.
#pragma once

#include <string_view>

namespace zelk::miner {

// Each path is a full gRPC method name: a slash, the package and service, a slash, the method. It
// must match the name the node registers letter for letter.
inline constexpr std::string_view kMiningRewardsPath = "/zelk.storage.Query/MiningRewards";
inline constexpr std::string_view kBankBalancePath = "/cosmos.bank.v1beta1.Query/Balance";
inline constexpr std::string_view kFeeMarketParamsPath = "/cosmos.evm.feemarket.v1.Query/Params";
inline constexpr std::string_view kIntentViewPath = "/zelk.storage.Query/IntentView";
inline constexpr std::string_view kAgentKeyPath = "/zelk.agentkey.v1.Query/AgentKey";
// The plural and singular paths are separate methods with request and response types of their own,
// though the names differ by one letter.
inline constexpr std::string_view kRepairTasksPath = "/zelk.storage.Query/RepairTasks";
inline constexpr std::string_view kRepairTaskPath = "/zelk.storage.Query/RepairTask";
inline constexpr std::string_view kDeleteTasksPath = "/zelk.storage.Query/DeleteTasks";
inline constexpr std::string_view kMinerViewPath = "/zelk.storage.Query/MinerView";
inline constexpr std::string_view kMinersPath = "/zelk.storage.Query/Miners";
// The fee-market path ends in "Query/Params" too; only the package tells the two apart.
inline constexpr std::string_view kStorageParamsPath = "/zelk.storage.Query/Params";
inline constexpr std::string_view kReceiptsPath = "/zelk.storage.Query/Receipts";
inline constexpr std::string_view kAccountPath = "/cosmos.auth.v1beta1.Query/Account";

}  // namespace zelk::miner
