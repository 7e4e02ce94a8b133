/*
 * Holds one process-wide revoker pointer and forwards revocations to it. The slot does not own the
 * object, which must stay alive while calls can reach it.
 */
#include "x/agentkey/types/session_gas_revoker.h"

#include <atomic>

namespace zelk::agentkey {
namespace {

std::atomic<SessionGasRevoker*> g_revoker{nullptr};

}  // namespace

void SetSessionGasRevoker(SessionGasRevoker* revoker) { g_revoker.store(revoker); }
SessionGasRevoker* GetSessionGasRevoker() { return g_revoker.load(); }

core::Result<uint64_t> RevokeSessionGasGrantsForAgent(chain::Context& ctx,
                                                      std::string_view agent_address) {
  // Loaded once, so the null test and the call see the same pointer even if the slot changes in
  // between.
  SessionGasRevoker* r = g_revoker.load();
  if (r == nullptr) return uint64_t{0};
  return r->RevokeSessionGasGrants(ctx, agent_address);
}

}  // namespace zelk::agentkey
