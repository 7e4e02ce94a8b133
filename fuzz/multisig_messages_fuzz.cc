// Decodes outside bytes as each multisig record, message and query: decoding must never crash,
// whatever decodes must encode to bytes that decode and encode to the same bytes again (an Any
// envelope's undeclared fields included), and the stateless rules must answer for whatever a
// genesis state or a proposal decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/proto/registry.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/types/module_init.h"
#include "x/multisig/types/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = zelk::multisig::InitMultisigModule().has_value();
  if (!registered || size == 0) return 0;
  const auto& types = zelk::proto::RegisteredTypes();
  // The first byte picks the message; the rest is its encoding.
  const std::string& name = types[data[0] % types.size()];
  std::unique_ptr<zelk::proto::Message> m = zelk::proto::NewMessage(name);
  if (!m->Unmarshal(zelk::core::ByteView(data + 1, size - 1)).has_value()) return 0;
  (void)m->String();
  if (auto* g = dynamic_cast<zelk::multisig::v1::GenesisState*>(m.get())) {
    (void)zelk::multisig::Validate(*g);
  }
  if (auto* p = dynamic_cast<zelk::multisig::v1::MsgPropose*>(m.get())) {
    (void)zelk::multisig::ValidateBasic(*p);
  }
  const auto once = m->Marshal();
  if (!once.has_value() || once->size() != m->Size()) std::abort();
  std::unique_ptr<zelk::proto::Message> again = m->New();
  if (!again->Unmarshal(*once).has_value()) std::abort();
  const auto twice = again->Marshal();
  if (!twice.has_value() || *twice != *once) std::abort();
  return 0;
}
