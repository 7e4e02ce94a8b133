// Full method names of the storage query service, which are also the ABCI query paths:
// "/zelk.storage.Query/" followed by the method name.
#pragma once

#include <string>
#include <string_view>

namespace zelk::storage {

inline constexpr std::string_view kQueryServicePrefix = "/zelk.storage.Query/";

inline constexpr std::string_view kQueryIntentViewPath = "/zelk.storage.Query/IntentView";
inline constexpr std::string_view kQueryMinerViewPath = "/zelk.storage.Query/MinerView";
inline constexpr std::string_view kQueryMiningRewardsPath = "/zelk.storage.Query/MiningRewards";
inline constexpr std::string_view kQueryReceiptsPath = "/zelk.storage.Query/Receipts";
inline constexpr std::string_view kQueryRepairTasksPath = "/zelk.storage.Query/RepairTasks";
inline constexpr std::string_view kQueryRepairTaskPath = "/zelk.storage.Query/RepairTask";
inline constexpr std::string_view kQueryParamsPath = "/zelk.storage.Query/Params";

// "/zelk.storage.Query/" + method, for any method name.
std::string QueryPath(std::string_view method);

}  // namespace zelk::storage
