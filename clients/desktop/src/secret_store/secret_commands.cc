/*
 * Exposes the secret state to the dispatcher as named commands that read JSON arguments and answer
 * with JSON. Sealing and opening fetch the key through the state on each call, so a lock or unlock
 * takes effect at the next command. The PIN commands share one wrapper that reads, lends and wipes
 * the PIN. A refusal such as a wrong PIN is an ordinary false, while failures travel as errors.
 */
#include "clients/desktop/src/secret_store/secret_commands.h"

#include <string>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::secret_store {
namespace {

using nlohmann::json;

// A command whose only argument is an optional PIN, refused when not a text and wiped after.
template <typename Body>
Command WithPin(std::string name, Body body) {
  // The PIN derivation takes a tenth of a second: off the shell's thread.
  return {name, true, [name, body](const json& args) -> core::Result<json> {
            ASSIGN_OR_RETURN(auto pin, ArgOptionalText(args, name, "pin"));
            // The body gets only a view into the local string, so it must not keep it past the
            // call. A missing PIN is passed on as such and left to the state to refuse or ignore.
            core::Result<bool> answer =
                body(pin ? std::optional<std::string_view>(*pin) : std::nullopt);
            // Done before the answer is examined, so the error path wipes the PIN too.
            if (pin) ZeroizeString(*pin);
            if (!answer) return core::Fail(answer.error());
            return *answer;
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
                   // A key error is carried in payload instead of returned at once, so that the
                   // plaintext is wiped below in either case.
                   auto payload = key ? EncryptSecretPayload(*key, plaintext)
                                      : core::Result<std::string>(std::unexpected(key.error()));
                   ZeroizeString(plaintext);
                   if (!payload) return core::Fail(payload.error());
                   return *payload;
                 }});
  out.push_back({"decrypt_secret", true, [&state](const json& args) -> core::Result<json> {
                   ASSIGN_OR_RETURN(std::string payload,
                                    ArgText(args, "decrypt_secret", "base64_value"));
                   // The key comes first: while the secret is locked the caller gets that error
                   // whatever the payload looks like.
                   ASSIGN_OR_RETURN(Secret32 key, state.LoadSecretKey());
                   ASSIGN_OR_RETURN(SecureBuffer plain, DecryptSecretPayload(key, payload));
                   // JSON needs an ordinary string, so the text is copied out of the buffer here.
                   return std::string(plain.Text());
                 }});
  // The status and the unprotect ask the secret service over D-Bus under the store's locks:
  // off the shell's thread.
  out.push_back({"keyring_status", true, [&state](const json&) -> core::Result<json> {
                   ASSIGN_OR_RETURN(KeyringStatus status, state.Status());
                   return json{{"protected", status.is_protected},
                               {"unlocked", status.unlocked},
                               {"failures", status.failures},
                               {"lockoutMs", status.lockout_remaining_ms}};
                 }});
  out.push_back(WithPin("keyring_unlock", [&state](std::optional<std::string_view> pin) {
    return state.Unlock(pin);
  }));
  out.push_back(WithPin("keyring_protect", [&state](std::optional<std::string_view> pin) {
    return state.Protect(pin);
  }));
  // Takes no PIN: the state answers false unless the secret is plain or already unlocked.
  out.push_back({"keyring_unprotect", true, [&state](const json&) -> core::Result<json> {
                   ASSIGN_OR_RETURN(bool done, state.Unprotect());
                   return done;
                 }});
  return out;
}

}  // namespace zelk::desktop::secret_store
