/*
 * Holds the module's two error tables and turns their entries into errors. Registered errors are
 * looked up by code and can be wrapped behind a detail text; RegisterErrors enters the same table
 * in the chain's registry, so both use the same texts. Reasons go through a separate table under
 * their own codespace, which keeps their numbers apart from the registered codes.
 */
#include "x/agentkey/types/errors.h"

#include <array>
#include <string>

#include "platform/core/check.h"
#include "platform/core/error_template.h"

namespace zelk::agentkey {
namespace {

// RegisterErrors walks the rows in this order, while AgentKeyError finds a row by its code, not
// its position. The array size must match the rows: a missing row would leave an entry with code 0
// and no text.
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

using R = core::ReasonText<Reason>;

// Arguments fill the verbs from left to right, so callers must keep their order: kNotIntentOwner
// with "a" and "b" reads "signer a is not the owner of intent b or its Agent Key".
constexpr core::ReasonTable kReasons{
    kRulesCodespace,
    std::array{
        R{Reason::kNotIntentOwner, "signer %s is not the owner of intent %s or its Agent Key"},
        R{Reason::kKeyNotActive, "agent key status is %q"},
        R{Reason::kKeyExpired, "agent key has expired"},
        R{Reason::kNoWriteData, "agent key lacks write_data for intent %s"},
        R{Reason::kPublicKeyNotHex, "public key is not hex"},
        R{Reason::kPublicKeyLength,
          "public key must be 33-byte compressed or 65-byte uncompressed hex"},
        R{Reason::kInvalidPublicKey, "invalid public key"},
        R{Reason::kInvalidCompressedPublicKey, "invalid compressed public key"},
        R{Reason::kInvalidUncompressedPublicKey, "invalid uncompressed public key"},
        R{Reason::kMaxPermissionsZero, "max_permissions must be positive"},
        R{Reason::kMaxKeysPerMasterZero, "max_keys_per_master must be positive"},
        R{Reason::kMaxTokensPerKeyZero, "max_tokens_per_key must be positive"},
        R{Reason::kMaxTokenEntriesPerMasterZero, "max_token_entries_per_master must be positive"},
        R{Reason::kTokensPerKeyAboveEntries,
          "max_tokens_per_key must not exceed max_token_entries_per_master"},
        R{Reason::kNegativeServiceFee, "service fees must not be negative"},
    }};

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

// Searches the table from the start; 1204 gives the text "agent key expired" with the identity
// (agentkey, 1204).
core::Error AgentKeyError(uint32_t code) {
  const ErrorSpec* spec = nullptr;
  for (const ErrorSpec& e : kErrors) {
    if (e.code == code) {
      spec = &e;
      break;
    }
  }
  // A code outside the table is our bug, never input.
  ZELK_CHECK(spec != nullptr);
  // Reads spec, so it has to stay behind the check that a row was found.
  return core::Error::OfKind(ErrorKindOf(code), std::string(spec->text));
}

// Code 1214 with the detail "token returned false" reads "token returned false: token transfer
// failed" and is still recognised as 1214.
core::Error WrapAgentKeyError(uint32_t code, std::string_view detail) {
  return core::Error::Wrap(detail, AgentKeyError(code));
}

// A refused code ends the loop with the registry's error; the rows before it stay registered.
core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

core::ErrorKind KindOf(Reason reason) { return kReasons.Kind(reason); }

std::string_view TextOf(Reason reason) { return kReasons.Text(reason); }

// Takes its text from kReasons, so `args` must supply one value for each verb of that row, and
// none for a row without verbs.
core::Error ReasonError(Reason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::agentkey
