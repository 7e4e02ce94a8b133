#include "app/default_storage.h"

#include "x/storage/keeper/blocks/keeper_block_services.h"
#include "x/storage/keeper/finalization/deal_economics.h"

namespace zelk::app {

namespace sk = storage::keeper;

core::Result<std::unique_ptr<DefaultStorage>> DefaultStorage::New(const sk::Keeper& base,
                                                                  DefaultStorageOptions options) {
  if (options.assurance == nullptr) {
    return core::Fail("default storage needs its assurance service");
  }
  std::unique_ptr<DefaultStorage> made(new DefaultStorage(base, std::move(options)));
  if (made->blocks_ == nullptr) {
    return core::Fail("default storage: the block services factory gave none");
  }
  return made;
}

DefaultStorage::DefaultStorage(const sk::Keeper& base, DefaultStorageOptions options)
    : options_(std::move(options)),
      economics_(base),
      registry_(base.WithEconomics(&economics_)),
      wired_(base.WithEconomics(&economics_)
                 .WithRegistry(&registry_)
                 .WithAssurance(options_.assurance)) {
  if (options_.blocks) {
    blocks_ = options_.blocks(wired_);
  } else {
    blocks_ = std::make_unique<sk::KeeperBlockServices>(wired_);
  }
}

sk::AutoFinalizeResolver DefaultStorage::Resolver() const {
  return [k = wired_](chain::Context& ctx, const storage::Hash&, const storage::Intent& intent) {
    return sk::DealFinalizeEconomics(k, ctx, intent);
  };
}

}  // namespace zelk::app
