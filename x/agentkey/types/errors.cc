#include "x/agentkey/types/errors.h"

#include <array>
#include <cstdlib>
#include <string>

namespace zelk::agentkey {
namespace {

constexpr std::array<ErrorSpec, 17> kErrors = {{
    {kErrInvalidSigner, "invalid signer"},
    {kErrInvalidRequest, "invalid request"},
    {kErrAgentKeyNotFound, "agent key not found"},
    {kErrAgentKeyInactive, "agent key is not active"},
    {kErrAgentKeyExpired, "agent key expired"},
    {kErrPermissionDenied, "agent key lacks permission"},
    {kErrLimitExceeded, "agent key limit exceeded"},
    {kErrTooManyAgentKeys, "too many agent keys for account"},
    {kErrInvalidClientSignature, "invalid client signature"},
    {kErrInvalidRequestNonce, "invalid request nonce"},
    {kErrAllowanceNotFound, "agent allowance not found"},
    {kErrNoSpendRule, "no spend rule registered for this message type"},
    {kErrTokenNotWhitelisted, "token is not whitelisted for this agent key"},
    {kErrTokenLimitExceeded, "agent key token limit exceeded"},
    {kErrTokenTransferFailed, "token transfer failed"},
    {kErrSpendRuleOwned, "spend rule is owned by another module"},
    {kErrSpendRegistrySealed, "spend rule registry is sealed"},
}};

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error AgentKeyError(uint32_t code) {
  for (const ErrorSpec& e : kErrors) {
    if (e.code == code) return core::Error::OfKind(ErrorKindOf(code), std::string(e.text));
  }
  // A code outside the table is our bug, never input.
  std::abort();
}

core::Error WrapAgentKeyError(uint32_t code, std::string_view detail) {
  return core::Error::Wrap(detail, AgentKeyError(code));
}

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zelk::agentkey
