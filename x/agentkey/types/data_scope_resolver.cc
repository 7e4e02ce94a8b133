/*
 * Keeps one process-wide resolver pointer without owning it; storing another neither deletes the
 * old one nor waits for its users.
 */
#include "x/agentkey/types/data_scope_resolver.h"

#include <atomic>

namespace zelk::agentkey {
namespace {

std::atomic<DataScopeResolver*> g_resolver{nullptr};

}  // namespace

void SetDataScopeResolver(DataScopeResolver* resolver) { g_resolver.store(resolver); }
DataScopeResolver* GetDataScopeResolver() { return g_resolver.load(); }

}  // namespace zelk::agentkey
