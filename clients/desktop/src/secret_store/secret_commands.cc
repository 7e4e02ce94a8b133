#include "clients/desktop/src/secret_store/secret_commands.h"

#include <string>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::secret_store {
namespace {

using nlohmann::json;

Command Fixed(std::string name, json answer) {
  return {std::move(name), false, [answer](const json&) -> core::Result<json> { return answer; }};
}

// A command whose only argument is an ignored optional PIN, still refused when not a text.
Command PinIgnored(std::string name, bool answer) {
  return {name, false, [name, answer](const json& args) -> core::Result<json> {
            ASSIGN_OR_RETURN(auto pin, ArgOptionalText(args, name, "pin"));
            if (pin) ZeroizeString(*pin);
            return answer;
          }};
}

}  // namespace

std::vector<Command> SecretStoreCommands(SecretState& state) {
  std::vector<Command> out;
  out.push_back({"safe_storage_available", true,
                 [&state](const json&) -> core::Result<json> {
                   return state.SafeStorageAvailable();
                 }});
  out.push_back({"encrypt_secret", true, [&state](const json& args) -> core::Result<json> {
                   ASSIGN_OR_RETURN(std::string plaintext,
                                    ArgText(args, "encrypt_secret", "plaintext"));
                   auto key = state.LoadSecretKey();
                   auto payload = key ? EncryptSecretPayload(*key, plaintext)
                                      : core::Result<std::string>(std::unexpected(key.error()));
                   ZeroizeString(plaintext);
                   if (!payload) return core::Fail(payload.error());
                   return *payload;
                 }});
  out.push_back({"decrypt_secret", true, [&state](const json& args) -> core::Result<json> {
                   ASSIGN_OR_RETURN(std::string payload,
                                    ArgText(args, "decrypt_secret", "base64_value"));
                   ASSIGN_OR_RETURN(Secret32 key, state.LoadSecretKey());
                   ASSIGN_OR_RETURN(SecureBuffer plain, DecryptSecretPayload(key, payload));
                   return std::string(plain.Text());
                 }});
  out.push_back(Fixed("keyring_status", json{{"protected", false}, {"unlocked", true}}));
  out.push_back(PinIgnored("keyring_unlock", true));
  out.push_back(PinIgnored("keyring_protect", false));
  out.push_back(Fixed("keyring_unprotect", true));
  return out;
}

}  // namespace zelk::desktop::secret_store
