/*
 * Builds the table of chain types that the transaction client decodes with. The modules fill the
 * interface registry and the amino table, then the public key type joins the registry. The first
 * registration that fails ends the build, and its error goes to the caller in place of a
 * half-filled configuration.
 */
#include "cmd/zelk-miner/txclient/encoding_config.h"

#include "platform/core/status_macros.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "x/agentkey/types/codec.h"
#include "x/multisig/types/codec.h"
#include "x/ostrel/types/codec.h"
#include "x/retrieval/types/codec.h"
#include "x/storage/types/module/module_codec.h"
#include "x/txblacklist/types/codec.h"

namespace zelk::miner {
namespace {

core::Status RegisterModules(EncodingConfig& cfg) {
  // The account module: the records the account query answers with.
  const chain::Implementation accounts[] = {
      chain::ImplementationOf<cosmos::auth::v1beta1::BaseAccount>(),
      chain::ImplementationOf<cosmos::auth::v1beta1::ModuleAccount>(),
  };
  // ReadAccountState resolves the type URL of an account answer under this interface, so a record
  // type left out here could not be unpacked there.
  RETURN_IF_ERROR(cfg.registry.RegisterImplementations(kAccountInterface, accounts));
  RETURN_IF_ERROR(storage::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(storage::RegisterLegacyAminoCodec(cfg.amino));
  RETURN_IF_ERROR(agentkey::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(agentkey::RegisterLegacyAminoCodec(cfg.amino));
  RETURN_IF_ERROR(ostrel::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(ostrel::RegisterLegacyAminoCodec(cfg.amino));
  RETURN_IF_ERROR(multisig::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(multisig::RegisterLegacyAminoCodec(cfg.amino));
  RETURN_IF_ERROR(retrieval::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(retrieval::RegisterLegacyAminoCodec(cfg.amino));
  RETURN_IF_ERROR(txblacklist::RegisterInterfaces(cfg.registry));
  RETURN_IF_ERROR(txblacklist::RegisterLegacyAminoCodec(cfg.amino));
  return {};
}

}  // namespace

core::Result<std::unique_ptr<EncodingConfig>> NewEncodingConfig() {
  auto cfg = std::make_unique<EncodingConfig>();
  RETURN_IF_ERROR(RegisterModules(*cfg));
  const chain::Implementation keys[] = {
      chain::ImplementationOf<cosmos::evm::crypto::v1::ethsecp256k1::PubKey>(),
  };
  // The key type goes into the registry alone; nothing is added to the amino table for it.
  RETURN_IF_ERROR(cfg->registry.RegisterImplementations(kPubKeyInterface, keys));
  return cfg;
}

}  // namespace zelk::miner
