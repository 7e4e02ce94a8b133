/*
 * Tells the chain framework's codecs about the module's messages, their responses and its spend
 * authorization. One table feeds the legacy amino names, while the interface registry gets its own
 * lists of types, so a new message has to be added in both places. The authorization also needs a
 * type entry and an acceptor, which forwards each check to Accept.
 */
#include "x/agentkey/types/codec.h"

#include <array>

#include "platform/chain/authz_keeper.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::agentkey {
namespace {

// Legacy amino JSON carries these names in the bytes that are signed, so changing one breaks
// signatures made with the old name. The size is fixed: dropping a row without lowering the 9
// leaves an empty entry, which would be registered too.
constexpr std::array<AminoName, 9> kAmino = {{
    {v1::MsgRegisterAgentKey::kFullName, "ostrel/agentkey/RegisterAgentKey"},
    {v1::MsgRevokeAgentKey::kFullName, "ostrel/agentkey/RevokeAgentKey"},
    {v1::MsgUpdateAgentKey::kFullName, "ostrel/agentkey/UpdateAgentKey"},
    {v1::MsgRegisterEncryptionKey::kFullName, "ostrel/agentkey/RegisterEncryptionKey"},
    {v1::MsgSetTokenPolicy::kFullName, "ostrel/agentkey/SetTokenPolicy"},
    {v1::MsgRemoveTokenPolicy::kFullName, "ostrel/agentkey/RemoveTokenPolicy"},
    {v1::MsgSetTokenMode::kFullName, "ostrel/agentkey/SetTokenMode"},
    {v1::MsgTransferToken::kFullName, "ostrel/agentkey/TransferToken"},
    {v1::ZelkSpendAuthorization::kFullName, "ostrel/agentkey/ZelkSpendAuthorization"},
}};

}  // namespace

std::span<const AminoName> AminoNames() { return kAmino; }

// Stops at the first refused name and returns that error; names registered before it are not
// withdrawn.
core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  for (const AminoName& n : kAmino) {
    if (auto s = amino.RegisterConcrete(n.full_name, n.amino_name); !s) return s;
  }
  return {};
}

// Runs its registrations one after another and returns the first failure, leaving the earlier ones
// in place.
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  using namespace v1;
  const std::array<chain::Implementation, 8> msgs = {
      chain::ImplementationOf<MsgRegisterAgentKey>(),
      chain::ImplementationOf<MsgRevokeAgentKey>(),
      chain::ImplementationOf<MsgUpdateAgentKey>(),
      chain::ImplementationOf<MsgRegisterEncryptionKey>(),
      chain::ImplementationOf<MsgSetTokenPolicy>(),
      chain::ImplementationOf<MsgRemoveTokenPolicy>(),
      chain::ImplementationOf<MsgSetTokenMode>(),
      chain::ImplementationOf<MsgTransferToken>(),
  };
  const std::array<chain::Implementation, 8> responses = {
      chain::ImplementationOf<MsgRegisterAgentKeyResponse>(),
      chain::ImplementationOf<MsgRevokeAgentKeyResponse>(),
      chain::ImplementationOf<MsgUpdateAgentKeyResponse>(),
      chain::ImplementationOf<MsgRegisterEncryptionKeyResponse>(),
      chain::ImplementationOf<MsgSetTokenPolicyResponse>(),
      chain::ImplementationOf<MsgRemoveTokenPolicyResponse>(),
      chain::ImplementationOf<MsgSetTokenModeResponse>(),
      chain::ImplementationOf<MsgTransferTokenResponse>(),
  };
  const std::array<chain::Implementation, 1> auths = {
      chain::ImplementationOf<ZelkSpendAuthorization>()};
  if (auto s = registry.RegisterImplementations(chain::kMsgInterface, msgs); !s) return s;
  if (auto s = registry.RegisterImplementations(chain::kMsgResponseInterface, responses); !s) {
    return s;
  }
  if (auto s = registry.RegisterImplementations(kAuthorizationInterface, auths); !s) return s;
  if (auto s = chain::RegisterAuthorizationType(&ZelkSpendAuthorization::MsgTypeUrl); !s) return s;
  return chain::RegisterAuthorizationAcceptor(
      proto::TypeUrl(ZelkSpendAuthorization::kFullName),
      [](chain::Context& ctx, const proto::Message& authorization,
         const proto::Message& msg) -> core::Result<chain::AuthorizationAccept> {
        // A dynamic_cast to a reference throws std::bad_cast on any other type, so this acceptor
        // must stay registered under ZelkSpendAuthorization's own type URL.
        const auto& spend = dynamic_cast<const ZelkSpendAuthorization&>(authorization);
        auto accepted = Accept(ctx, spend, msg);
        if (!accepted) return std::unexpected(std::move(accepted).error());
        // Only the remove decision is passed on; the null updated means that no changed
        // authorization is handed back.
        return chain::AuthorizationAccept{.remove = accepted->remove, .updated = nullptr};
      });
}

}  // namespace zelk::agentkey
