// The agent key module as the application holds it: its name, store key and start-up
// registrations (the schema with the process's default registry once per process, then the
// errors, interfaces, amino names and schema file into the application's own registries).
// The keeper, its services and genesis state come with the keeper; until then the module has
// no genesis state and no block work.
#pragma once

#include "platform/chain/module.h"

namespace zelk::agentkey {

inline constexpr std::string_view kModuleName = "agentkey";

class AgentKeyModule final : public chain::Module {
 public:
  std::string_view Name() const override { return kModuleName; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {chain::StoreKey("agentkey")}; }
  core::Status RegisterInterfaces(chain::Registries& registries) override;
};

}  // namespace zelk::agentkey
