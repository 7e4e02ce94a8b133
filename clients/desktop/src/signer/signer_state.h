// What the signer's commands share: the unlocked wallets, the chain ids gateways reported, the
// vault-key cache, the secret store's master secret and the HTTP client that asks gateways for
// their chain id. Lives as long as the commands that use it.
#pragma once

#include "clients/desktop/src/secret_store/master_secret.h"
#include "clients/desktop/src/signer/chain_id_cache.h"
#include "clients/desktop/src/signer/unlocked_wallets.h"
#include "clients/desktop/src/signer/vault_key_cache.h"
#include "platform/http/client.h"

namespace zelk::desktop::signer {

struct SignerState {
  SignerState(secret_store::SecretState& secrets, http::Client& client)
      : secrets(secrets), client(client) {}

  secret_store::SecretState& secrets;
  http::Client& client;
  UnlockedWallets wallets;
  ChainIdCache chain_ids;
  VaultKeyCache vault_keys;
};

}  // namespace zelk::desktop::signer
