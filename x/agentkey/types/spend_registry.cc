/*
 * Maps message type URLs to functions that work out what a message spends, each rule held by a
 * named owner. Register adds rules until Seal closes the table; Extract finds the rule and runs
 * it, sealed or not. One mutex guards the rules and the sealed flag. The free functions at the end
 * use a single process-wide registry.
 */
#include "x/agentkey/types/spend_registry.h"

#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"

namespace zelk::agentkey {

core::Status SpendRegistry::Register(std::string_view owner, std::string_view type_url,
                                     SpendExtractor extractor) {
  core::MutexLock lock(mu_);
  const std::string url(type_url);
  // Tested under the lock that also covers the insertion, so no rule can be added once Seal has
  // returned.
  if (sealed_) return core::Fail(WrapAgentKeyError(kErrSpendRegistrySealed, url));
  if (owner.empty()) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "spend rule for " + url + " has no owner"));
  }
  if (!extractor) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "spend rule for " + url + " is nil"));
  }
  auto it = rules_.find(type_url);
  // The same owner may register a type again, which replaces its rule; another owner is refused
  // and the first rule stays.
  if (it != rules_.end() && it->second.owner != owner) {
    return core::Fail(WrapAgentKeyError(
        kErrSpendRuleOwned, url + " is owned by " + it->second.owner + ", not " + std::string(owner)));
  }
  rules_.insert_or_assign(url, Entry{std::string(owner), std::move(extractor)});
  return {};
}

core::Result<chain::Int> SpendRegistry::Extract(chain::Context& ctx,
                                                const proto::Message& msg) const {
  const std::string url = TypeUrlOf(msg);
  SpendExtractor fn;
  {
    // The function is copied under the lock and called after its release, so an extractor may use
    // the registry itself, and a slow one does not hold up other callers.
    core::MutexLock lock(mu_);
    auto it = rules_.find(url);
    if (it != rules_.end()) fn = it->second.fn;
  }
  // An empty function can only mean that no rule was found, because Register refuses empty
  // extractors.
  if (!fn) return core::Fail(WrapAgentKeyError(kErrNoSpendRule, url));
  return fn(ctx, msg);
}

void SpendRegistry::Seal() {
  core::MutexLock lock(mu_);
  sealed_ = true;
}

bool SpendRegistry::Sealed() const {
  core::MutexLock lock(mu_);
  return sealed_;
}

SpendRegistry& DefaultSpendRegistry() {
  // Created on first use and never deleted, so it remains usable while other static objects are
  // destroyed at exit.
  static SpendRegistry* registry = new SpendRegistry();
  return *registry;
}

core::Status RegisterSpendExtractor(std::string_view owner, std::string_view type_url,
                                    SpendExtractor extractor) {
  return DefaultSpendRegistry().Register(owner, type_url, std::move(extractor));
}

core::Result<chain::Int> ExtractSpend(chain::Context& ctx, const proto::Message& msg) {
  return DefaultSpendRegistry().Extract(ctx, msg);
}

}  // namespace zelk::agentkey
