/*
 * Turns the page's signer requests into operations on one shared SignerState. Unlock decrypts a
 * wallet's key, derives the rest and stores them in state.wallets; the signing, public-key,
 * shared-secret and vault-key commands then look the wallet up by address and work on the copy
 * they get. Commands with text arguments go through TextCommand, which reads the arguments, runs
 * the body and wipes the texts. Depending on the command, a wallet that is not unlocked gives
 * either an error or a JSON null.
 */
#include "clients/desktop/src/signer/signer_commands.h"

#include <string>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "clients/desktop/src/signer/chain_status.h"
#include "clients/desktop/src/signer/signer_errors.h"
#include "clients/desktop/src/signer/vault_keys.h"
#include "clients/desktop/src/signer/wallet_keys.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/ecdh.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"

namespace zelk::desktop::signer {
namespace {

using nlohmann::json;
using secret_store::Secret32;

// Repeated prefixes all go, so "0x0xab" becomes "ab"; an upper-case "0X" is left in place.
std::string_view StripHexPrefixes(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  return text;
}

// 64 hex digits of either case into a secret, with no copy left behind.
std::optional<Secret32> KeyOfHex(std::string_view text) {
  // With the length fixed first, the highest index the loop reads is 2 * 31 + 1 = 63.
  if (text.size() != 64) return std::nullopt;
  Secret32 key;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = core::HexDigitValue(text[2 * i]);
    const int lo = core::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For the digits "a5", hi is 10 and lo is 5, and 10 << 4 | 5 gives 165, which is 0xa5.
    key.data()[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

// The hex text of a secret as a JSON answer; the local text is wiped.
json SecretHex(const Secret32& secret) {
  std::string hex = core::HexEncode(secret.View());
  // json takes its own copy of the text, so wiping hex afterwards leaves the answer whole.
  json out = hex;
  secret_store::ZeroizeString(hex);
  return out;
}

// Steps of signer_unlock after the arguments were read; nothing on any failure.
std::optional<json> Unlock(SignerState& state, std::string_view address, std::string_view cipher) {
  // The master secret comes first because the cipher text can only be opened with it; a store that
  // does not give it out ends the unlock here.
  auto master = state.secrets.LoadSecretKey();
  if (!master) return std::nullopt;
  constexpr std::string_view kSafe = "safe:";
  if (!cipher.starts_with(kSafe)) return std::nullopt;
  auto text = secret_store::DecryptSecretPayload(*master, cipher.substr(kSafe.size()));
  if (!text) return std::nullopt;
  std::optional<Secret32> key = KeyOfHex(StripHexPrefixes(core::TrimSpace(text->Text())));
  if (!key) return std::nullopt;
  auto derived = WalletKeyAddress(*key);
  if (!derived) return std::nullopt;
  const std::string wanted = NormaliseAddress(address);
  // An address that normalises to nothing accepts whichever wallet the key belongs to; any other
  // must match the address derived from the key, so a cipher stored under the wrong address does
  // not unlock.
  if (!wanted.empty() && wanted != *derived) return std::nullopt;
  auto mek = DeriveMasterEncryptionKey(*key);
  if (!mek) return std::nullopt;
  auto pub = WalletCompressedPublicKey(*key);
  auto enc_pub = WalletCompressedPublicKey(*mek);
  if (!pub || !enc_pub) return std::nullopt;
  UnlockedWallet wallet{*key, *mek, *pub, *enc_pub};
  // Stored only once every derivation has succeeded, so no half-filled wallet is ever found, and
  // under the derived address rather than the one the page sent.
  state.wallets.Insert(*derived, wallet);
  return json{{"address", *derived}, {"compressedPublicKey", core::HexEncode(*pub)}};
}

core::Result<json> SignDigest(SignerState& state, std::string_view address,
                              std::string_view digest_hex) {
  // Wallets unlocked before the store was locked stay in memory until the lock clears them:
  // they sign nothing meanwhile.
  if (state.secrets.Locked()) return core::Fail(secret_store::KeyringLockedError());
  // Find hands back a copy, so a lock that clears the store during this call does not pull the key
  // from under the signature.
  std::optional<UnlockedWallet> wallet = state.wallets.Find(address);
  if (!wallet) return core::Fail(WalletLockedError());
  auto digest = core::HexDecode(StripHexPrefixes(digest_hex));
  if (!digest) return core::Fail("digest must be hex");
  // The size must be settled before the copy below, which writes as many bytes as digest holds
  // into the fixed-size h.
  if (digest->size() != 32) return core::Fail(InvalidDigestError());
  auto key = eth::PrivateKey::FromBytes(wallet->signing_key.View());
  if (!key) return core::Fail(InvalidPrivateKeyError());
  eth::Hash32 h;
  std::copy(digest->begin(), digest->end(), h.begin());
  return core::HexEncode(eth::Sign(*key, h));
}

core::Result<json> EcdhSharedSecret(SignerState& state, std::string_view address,
                                    std::string_view peer_hex) {
  auto peer = core::HexDecode(StripHexPrefixes(core::TrimSpace(peer_hex)));
  if (!peer) return core::Fail("peer public key must be hex");
  // A malformed argument is an error even when the wallet is locked, because it is checked before
  // the lookup. From there on, failures answer null, including 33 bytes with a valid first byte
  // that Parse rejects as a point.
  if (peer->size() != 33 || ((*peer)[0] != 0x02 && (*peer)[0] != 0x03)) {
    return core::Fail("peer public key must be a 33-byte compressed key");
  }
  std::optional<UnlockedWallet> wallet = state.wallets.Find(address);
  if (!wallet || state.secrets.Locked()) return json();
  auto point = eth::PublicKey::Parse(*peer);
  if (!point) return json();
  auto key = eth::PrivateKey::FromBytes(wallet->master_encryption_key.View());
  if (!key) return json();
  std::array<uint8_t, 32> x = eth::SharedSecretX(*key, *point);
  const Secret32 shared = Secret32::From(x);
  // x is a plain array that does not wipe itself, so it is cleared as soon as its bytes are in
  // shared.
  secret_store::Wipe(x);
  return SecretHex(shared);
}

core::Result<json> VaultKey(SignerState& state, std::string_view address_arg,
                            std::string_view chain_url) {
  const std::string address = NormaliseAddress(address_arg);
  // Nothing is asked of the gateway for a wallet that is not unlocked.
  if (!state.wallets.Find(address) || state.secrets.Locked()) return json();
  // Normalised before both Find and Insert, so that "gw" and "gw/" share one cache entry and one
  // request.
  const std::string url = NormaliseChainUrl(chain_url);
  std::optional<std::string> chain_id = state.chain_ids.Find(url);
  if (!chain_id) {
    // A failed fetch returns its error from here, before Insert, so the next call asks the gateway
    // again.
    ASSIGN_OR_RETURN(chain_id, FetchChainId(state.client, url));
    state.chain_ids.Insert(url, *chain_id);
  }
  // Keyed by chain id and not by URL: two gateways of the same network share one derived key.
  if (std::optional<Secret32> cached = state.vault_keys.Find(address, *chain_id)) {
    return SecretHex(*cached);
  }
  // Looked up again because the fetch above may have waited on the network for seconds, and the
  // wallet may have been locked meanwhile; the first lookup only decided whether to ask at all.
  std::optional<UnlockedWallet> wallet = state.wallets.Find(address);
  if (!wallet) return json();
  const Secret32 key = DeriveVaultKey(wallet->master_encryption_key, address, *chain_id);
  state.vault_keys.Insert(address, *chain_id, key);
  return SecretHex(key);
}

// Unlike the commands that use a private key, this does not consult state.secrets.Locked(): public
// keys are answered for as long as the wallet is in memory.
json PublicKeyOf(SignerState& state, std::string_view address, bool encryption) {
  std::optional<UnlockedWallet> wallet = state.wallets.Find(address);
  if (!wallet) return json();
  return core::HexEncode(encryption ? wallet->encryption_public_key : wallet->public_key);
}

// A command of text arguments `keys`, read (and refused) in order before `body` runs.
template <size_t N, typename Body>
Command TextCommand(std::string name, bool async, std::array<std::string_view, N> keys,
                    Body body) {
  return {name, async, [name, keys, body](const json& args) -> core::Result<json> {
            std::array<std::string, N> values;
            for (size_t i = 0; i < N; ++i) {
              // The first missing or unsuitable argument returns its error here, and body does not
              // run.
              ASSIGN_OR_RETURN(values[i], ArgText(args, name, keys[i]));
            }
            core::Result<json> answer = body(values);
            // The texts can hold secrets' cipher text or digests, so they are wiped once body has
            // its answer; body must therefore not keep views into them.
            for (std::string& v : values) secret_store::ZeroizeString(v);
            return answer;
          }};
}

}  // namespace

std::vector<Command> SignerCommands(SignerState& state) {
  using A1 = std::array<std::string, 1>;
  using A2 = std::array<std::string, 2>;
  SignerState* s = &state;
  std::vector<Command> out;
  out.push_back(TextCommand<2>("signer_unlock", true, {"address", "cipher"},
                               [s](const A2& v) -> core::Result<json> {
                                 // Every failed step becomes the same null, so the page cannot
                                 // tell a wrong address from a cipher that did not decrypt.
                                 return Unlock(*s, v[0], v[1]).value_or(json());
                               }));
  out.push_back(TextCommand<2>("signer_sign_digest", false, {"address", "digest_hex"},
                               [s](const A2& v) { return SignDigest(*s, v[0], v[1]); }));
  out.push_back(TextCommand<1>("signer_public_key", false, {"address"},
                               [s](const A1& v) -> core::Result<json> {
                                 return PublicKeyOf(*s, v[0], false);
                               }));
  out.push_back(TextCommand<1>("signer_encryption_public_key", false, {"address"},
                               [s](const A1& v) -> core::Result<json> {
                                 return PublicKeyOf(*s, v[0], true);
                               }));
  out.push_back(TextCommand<2>("signer_ecdh_shared_secret", false,
                               {"address", "peer_public_key"},
                               [s](const A2& v) { return EcdhSharedSecret(*s, v[0], v[1]); }));
  out.push_back(TextCommand<1>("signer_lock", false, {"address"},
                               [s](const A1& v) -> core::Result<json> {
                                 // Vault keys cached for this address stay in vault_keys;
                                 // VaultKey's opening check turns later calls away until the
                                 // wallet is unlocked again.
                                 s->wallets.Remove(v[0]);
                                 return true;
                               }));
  out.push_back({"signer_lock_all", false, [s](const json&) -> core::Result<json> {
                   // chain_ids is kept: it holds only what gateways reported, no key material.
                   s->wallets.Clear();
                   s->vault_keys.Clear();
                   return true;
                 }});
  // The lock of the whole application: the secret store forgets its unwrapped secret (when a
  // PIN protects it) and every unlocked key is wiped.
  out.push_back({"keyring_lock", false, [s](const json&) -> core::Result<json> {
                   // The store is locked first, so with a PIN set new signing requests are already
                   // refused while the two key stores are being cleared.
                   s->secrets.Lock();
                   s->wallets.Clear();
                   s->vault_keys.Clear();
                   return true;
                 }});
  out.push_back(TextCommand<2>("signer_vault_key", true, {"address", "chain_url"},
                               [s](const A2& v) { return VaultKey(*s, v[0], v[1]); }));
  // This derivation takes no chain id, so it needs neither a gateway nor the chain id cache and
  // can run synchronously.
  out.push_back(TextCommand<1>("signer_legacy_vault_key", false, {"address"},
                               [s](const A1& v) -> core::Result<json> {
                                 const std::string address = NormaliseAddress(v[0]);
                                 std::optional<UnlockedWallet> w = s->wallets.Find(address);
                                 if (!w || s->secrets.Locked()) return json();
                                 return SecretHex(
                                     DeriveLegacyVaultKey(w->master_encryption_key, address));
                               }));
  return out;
}

}  // namespace zelk::desktop::signer
