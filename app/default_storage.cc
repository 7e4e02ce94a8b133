#include "app/default_storage.h"

#include "x/storage/keeper/assurance/purge/intent_purge.h"
#include "x/storage/keeper/service/blocks/keeper_block_services.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

namespace zelk::app {

namespace sk = storage::keeper;

namespace {

// The registered code of the resolver's failure, nearest the top of its chain; 1 for none, so
// that a queue entry's last error code is never the fresh entry's 0.
uint32_t ResolverFailureCode(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() != nullptr && e->Kind()->code != 0) return e->Kind()->code;
  }
  return 1;
}

}  // namespace

core::Result<std::unique_ptr<DefaultStorage>> DefaultStorage::New(const sk::Keeper& base,
                                                                  DefaultStorageOptions options) {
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
      own_assurance_(options_.assurance != nullptr
                         ? nullptr
                         : std::make_unique<sk::KeeperAssurance>(
                               base.WithEconomics(&economics_).WithRegistry(&registry_))),
      wired_(base.WithEconomics(&economics_).WithRegistry(&registry_).WithAssurance(Assurance())) {
  if (options_.blocks) {
    blocks_ = options_.blocks(wired_);
  } else {
    blocks_ = std::make_unique<sk::KeeperBlockServices>(wired_);
  }
}

sk::AutoFinalizeResolver DefaultStorage::Resolver() const {
  return [k = wired_](chain::Context& ctx, const storage::Hash&,
                      const storage::Intent& intent) -> core::Result<sk::FinalizeEconomics> {
    auto econ = sk::DealFinalizeEconomics(k, ctx, intent);
    if (econ) return econ;
    // The economics of a deal can come right (a policy restored, a session mended): the queue
    // tries again with back-off and gives the entry up after its last attempt.
    return core::Fail(
        sk::AutoFinalizeTransientError(ResolverFailureCode(econ.error()), econ.error()));
  };
}

}  // namespace zelk::app
