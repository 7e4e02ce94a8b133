/*
 * Builds the one secret store and signer that the process shares and hands out their commands.
 * Whichever public function is called first constructs the module, and both reach the same
 * instance, so a wallet unlocked through a command shows up in ProcessUnlockedWallets.
 */
#include "clients/desktop/src/signer/wallet_key_module.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "clients/desktop/src/secret_store/backend_select.h"
#include "clients/desktop/src/secret_store/file_backend.h"
#include "clients/desktop/src/secret_store/secret_commands.h"
#include "clients/desktop/src/signer/signer_commands.h"
#include "platform/http/curl_client.h"

namespace zelk::desktop::signer {

namespace {

// The member order matters: C++ initialises members as declared, secrets is built from *backend,
// and signer from secrets and client. Moving signer up would hand it objects that do not exist
// yet.
struct Module {
  std::unique_ptr<secret_store::SecretBackend> backend =
      secret_store::SelectSecretBackend(secret_store::DefaultSecretFileDir());
  secret_store::SecretState secrets{
      *backend, secret_store::PinOptions{
                    .attempts_file = secret_store::DefaultSecretFileDir() / "pin-attempts.json",
                    .kdf = {},
                    .now_ms = {}}};
  http::CurlClient client{http::ClientOptions{.timeout = std::chrono::seconds(10)}};
  SignerState signer{secrets, client};
};

// Lives until the process ends (see the header); the keys it holds are wiped at exit.
Module& TheModule() {
  static Module* const module = [] {
    Module* m = new Module;
    // The handler reaches the module through TheModule(), which is fine at exit because the static
    // is set by then; calling it directly in this initialiser would re-enter the initialisation.
    std::atexit([] {
      TheModule().signer.wallets.Clear();
      TheModule().signer.vault_keys.Clear();
    });
    return m;
  }();
  return *module;
}

}  // namespace

std::vector<Command> WalletKeyCommands() {
  Module& module = TheModule();
  std::vector<Command> out = secret_store::SecretStoreCommands(module.secrets);
  for (Command& c : SignerCommands(module.signer)) out.push_back(std::move(c));
  return out;
}

const UnlockedWallets& ProcessUnlockedWallets() { return TheModule().signer.wallets; }

}  // namespace zelk::desktop::signer
