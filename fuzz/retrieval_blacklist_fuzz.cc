// Decodes outside bytes as each retrieval and transaction blacklist message: decoding must
// never crash, whatever decodes must encode to bytes that decode and encode to the same bytes
// again, and the records' rules (genesis states, nodes, parameters, probes, endpoints, surface
// masks) must answer without crashing whatever a decoded record holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/proto/registry.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"
#include "x/retrieval/types/module_init.h"
#include "x/retrieval/types/rules.h"
#include "x/txblacklist/types/module_init.h"
#include "x/txblacklist/types/rules.h"
#include "x/txblacklist/types/surface.h"

namespace {

using namespace zelk;

bool Registered() {
  return retrieval::InitRetrievalModule().has_value() &&
         txblacklist::InitTxBlacklistModule().has_value();
}

// The rules over a decoded record; their answers are not judged here, only that they come.
void RunRules(const proto::Message& m) {
  const std::string_view name = m.FullName();
  if (name == retrieval::v1::GenesisState::kFullName) {
    const auto& g = static_cast<const retrieval::v1::GenesisState&>(m);
    (void)retrieval::Validate(g);
    (void)retrieval::WithProbeDefaults(g.Params);
    for (const auto& n : g.Nodes) (void)retrieval::Validate(n, g.Params.MinStake);
  } else if (name == retrieval::v1::MsgRegisterRetrievalNode::kFullName) {
    const auto& r = static_cast<const retrieval::v1::MsgRegisterRetrievalNode&>(m);
    (void)retrieval::ValidateNodeID(r.NodeId);
    (void)retrieval::ValidateEndpoint(r.Endpoint);
  } else if (name == txblacklist::v1::GenesisState::kFullName) {
    (void)txblacklist::Validate(static_cast<const txblacklist::v1::GenesisState&>(m));
  } else if (name == txblacklist::v1::MsgSetSurfacePaused::kFullName) {
    const auto& s = static_cast<const txblacklist::v1::MsgSetSurfacePaused&>(m);
    (void)txblacklist::ValidateSurfaceMask(s.Surfaces);
    (void)txblacklist::ValidateSurfacePauseText(s.Reason, "");
  }
  (void)txblacklist::PauseExemptMsg(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = Registered();
  if (!registered || size == 0) return 0;
  const auto& types = proto::RegisteredTypes();
  // The first byte picks the message; the rest is its encoding.
  const std::string& name = types[data[0] % types.size()];
  std::unique_ptr<proto::Message> m = proto::NewMessage(name);
  if (!m->Unmarshal(core::ByteView(data + 1, size - 1)).has_value()) return 0;
  (void)m->String();
  RunRules(*m);
  const auto once = m->Marshal();
  if (!once.has_value() || once->size() != m->Size()) std::abort();
  std::unique_ptr<proto::Message> again = m->New();
  if (!again->Unmarshal(*once).has_value()) std::abort();
  const auto twice = again->Marshal();
  if (!twice.has_value() || *twice != *once) std::abort();
  return 0;
}
