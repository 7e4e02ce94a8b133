// The process-wide hook through which a revoked agent key loses the gas grants of the upload
// sessions bound to it (the storage module's upload sessions are what it revokes).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

class SessionGasRevoker {
 public:
  virtual ~SessionGasRevoker() = default;
  // Revokes the gas grants of the sessions bound to `agent_address`; gives how many.
  virtual core::Result<uint64_t> RevokeSessionGasGrants(chain::Context& ctx,
                                                        std::string_view agent_address) = 0;
};

// Installs the revoker (nullptr removes it); set while the application is wired.
void SetSessionGasRevoker(SessionGasRevoker* revoker);
SessionGasRevoker* GetSessionGasRevoker();

// The installed revoker's answer; 0 and success when none is installed.
core::Result<uint64_t> RevokeSessionGasGrantsForAgent(chain::Context& ctx,
                                                      std::string_view agent_address);

}  // namespace zelk::agentkey
