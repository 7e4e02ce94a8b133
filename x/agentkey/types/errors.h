// The agent key module's errors.
//
// Registered errors: codespace "agentkey", codes 1200 to 1216, each under gRPC status code 2
// (unknown). A rejection is returned wrapped behind a detail text: "detail: registered text",
// and callers recognise it by (codespace, code) through Is().
//
// Reasons of the module's own rules (public-key texts, parameter checks, the miner's upload
// check): codespace "agentkey/rules", never registered on chain, each with one exact text.
// Callers recognise them by Is(KindOf(reason)).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/core/error.h"

namespace zelk::agentkey {

inline constexpr std::string_view kCodespace = "agentkey";

inline constexpr uint32_t kErrInvalidSigner = 1200;
inline constexpr uint32_t kErrInvalidRequest = 1201;
inline constexpr uint32_t kErrAgentKeyNotFound = 1202;
inline constexpr uint32_t kErrAgentKeyInactive = 1203;
inline constexpr uint32_t kErrAgentKeyExpired = 1204;
inline constexpr uint32_t kErrPermissionDenied = 1205;
inline constexpr uint32_t kErrLimitExceeded = 1206;
inline constexpr uint32_t kErrTooManyAgentKeys = 1207;
inline constexpr uint32_t kErrInvalidClientSignature = 1208;
inline constexpr uint32_t kErrInvalidRequestNonce = 1209;
inline constexpr uint32_t kErrAllowanceNotFound = 1210;
inline constexpr uint32_t kErrNoSpendRule = 1211;
inline constexpr uint32_t kErrTokenNotWhitelisted = 1212;
inline constexpr uint32_t kErrTokenLimitExceeded = 1213;
inline constexpr uint32_t kErrTokenTransferFailed = 1214;
inline constexpr uint32_t kErrSpendRuleOwned = 1215;
inline constexpr uint32_t kErrSpendRegistrySealed = 1216;

struct ErrorSpec {
  uint32_t code;
  std::string_view text;
};

// The seventeen errors in code order. 1208 and 1209 are raised nowhere; they stay registered
// so that their codes keep their meaning.
std::span<const ErrorSpec> ErrorTable();

// The identity of one of our codes.
inline core::ErrorKind ErrorKindOf(uint32_t code) { return {kCodespace, code}; }

// The bare registered error (its text alone). `code` must be one of the table's codes.
core::Error AgentKeyError(uint32_t code);
// "detail: registered text", recognisable as the registered error.
core::Error WrapAgentKeyError(uint32_t code, std::string_view detail);

// Registers the table, in code order, under gRPC code 2. Fails on the first taken code.
core::Status RegisterErrors(chain::ErrorRegistry& registry);

inline constexpr std::string_view kRulesCodespace = "agentkey/rules";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class Reason : uint32_t {
  kNotIntentOwner = 1,             // signer text, intent id
  kKeyNotActive,                   // status
  kKeyExpired,                     // "agent key has expired"
  kNoWriteData,                    // intent id
  kPublicKeyNotHex,                // "public key is not hex"
  kPublicKeyLength,                // "public key must be 33-byte compressed or 65-byte ..."
  kInvalidPublicKey,               // "invalid public key"
  kInvalidCompressedPublicKey,     // "invalid compressed public key"
  kInvalidUncompressedPublicKey,   // "invalid uncompressed public key"
  kMaxPermissionsZero,             // "max_permissions must be positive"
  kMaxKeysPerMasterZero,           // "max_keys_per_master must be positive"
  kMaxTokensPerKeyZero,            // "max_tokens_per_key must be positive"
  kMaxTokenEntriesPerMasterZero,   // "max_token_entries_per_master must be positive"
  kTokensPerKeyAboveEntries,       // "max_tokens_per_key must not exceed ..."
  kNegativeServiceFee,             // "service fees must not be negative"
};

// The identity of a reason.
core::ErrorKind KindOf(Reason reason);
// The reason's text template.
std::string_view TextOf(Reason reason);
// The reason's error, its template filled from `args` (see platform/core/error_template.h).
core::Error ReasonError(Reason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> ReasonFail(Reason reason,
                                               std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(ReasonError(reason, args));
}

}  // namespace zelk::agentkey
