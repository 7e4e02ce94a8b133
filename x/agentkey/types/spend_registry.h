// The spend-extractor registry: for each message type (by type URL) an agent key may sign, the
// rule that another module registered for the amount in wei that the message costs its
// signer. The delegated spending check charges that amount to the agent key's allowance.
//
// One registry per process (DefaultSpendRegistry); tests may hold their own. A lock guards the
// table and the sealed flag; a lookup releases it before the extractor runs, so an extractor
// may itself read the registry.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/chain/int.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/proto/message.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

using SpendExtractor =
    std::function<core::Result<chain::Int>(chain::Context&, const proto::Message&)>;

class SpendRegistry {
 public:
  // Refusals, each leaving the registry as it was:
  //   sealed            1216 behind the type URL
  //   owner empty       1201 behind "spend rule for %s has no owner"
  //   extractor empty   1201 behind "spend rule for %s is nil"
  //   another owner     1215 behind "%s is owned by %s, not %s"
  // The same owner registering again replaces its rule.
  core::Status Register(std::string_view owner, std::string_view type_url,
                        SpendExtractor extractor);
  // The amount the message costs: its rule's answer, unchanged. No rule: 0 and 1211 behind
  // the type URL.
  core::Result<chain::Int> Extract(chain::Context& ctx, const proto::Message& msg) const;
  // Closes registration for the life of the registry; the application calls it once its
  // modules are wired.
  void Seal();
  bool Sealed() const;

 private:
  struct Entry {
    std::string owner;
    SpendExtractor fn;
  };
  mutable core::Mutex mu_;
  std::map<std::string, Entry, std::less<>> rules_ GUARDED_BY(mu_);
  bool sealed_ GUARDED_BY(mu_) = false;
};

SpendRegistry& DefaultSpendRegistry();

// The default registry's operations.
core::Status RegisterSpendExtractor(std::string_view owner, std::string_view type_url,
                                    SpendExtractor extractor);
core::Result<chain::Int> ExtractSpend(chain::Context& ctx, const proto::Message& msg);

}  // namespace zelk::agentkey
