// The storage module of a test chain: the keeper's store, the storage test interfaces and the
// module's one Msg service over the keeper, as the application registers it. A test's module
// derives from it for end-of-block work of its own.
#pragma once

#include <string_view>
#include <vector>

#include "platform/chain/module.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"

namespace zelk::storage::keeper::testing {

class StorageMsgModule : public chain::Module {
 public:
  explicit StorageMsgModule(Keeper keeper) : keeper_(std::move(keeper)), server_(keeper_) {}

  std::string_view Name() const override { return "storage"; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {keeper_.StoreKey()}; }
  core::Status RegisterInterfaces(chain::Registries& registries) override;
  core::Status RegisterServices(chain::MsgServiceRouter& msgs, chain::GrpcQueryRouter&) override;

  const Keeper& keeper() const { return keeper_; }

 protected:
  Keeper keeper_;

 private:
  StorageMsgServer server_;
};

}  // namespace zelk::storage::keeper::testing
