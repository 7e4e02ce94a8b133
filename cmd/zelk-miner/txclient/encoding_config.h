// The transaction client's encoding configuration: the interface registry and amino table of
// the chain's modules, by module name (the order carries no meaning): the framework's account
// records and the Ethereum-style secp256k1 key, and the message types of the system's own
// modules through their own registrations: storage ("storagev2"), agent keys ("agentkey"),
// moderation ("ostrel"), multisig ("multisig"), retrieval ("retrieval") and the transaction
// blacklist ("txblacklist").
#pragma once

#include <memory>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::miner {

// The interface of account records, and of public keys.
inline constexpr std::string_view kAccountInterface = "cosmos.auth.v1beta1.AccountI";
inline constexpr std::string_view kPubKeyInterface = "cosmos.crypto.PubKey";

struct EncodingConfig {
  chain::InterfaceRegistry registry;
  chain::LegacyAmino amino;
};

// Errors: a registration's, unchanged (none is expected: each type is registered once).
[[nodiscard]] core::Result<std::unique_ptr<EncodingConfig>> NewEncodingConfig();

}  // namespace zelk::miner
