/*
 * Keeps unlocked wallet records in a mutex-guarded map; lookups and removals normalise the address
 * they are given, while Insert stores it as it stands, so its caller must pass the normalised
 * form.
 */
#include "clients/desktop/src/signer/unlocked_wallets.h"

#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::signer {

std::string NormaliseAddress(std::string_view address) {
  std::string out(core::TrimSpace(address));
  for (char& c : out) {
    // Changes only the bytes A to Z, whatever the locale: "0X2C" becomes "0x2c".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<UnlockedWallet> UnlockedWallets::Find(std::string_view address) const {
  const std::string key = NormaliseAddress(address);
  core::MutexLock lock(mu_);
  auto it = wallets_.find(key);
  if (it == wallets_.end()) return std::nullopt;
  return it->second;
}

void UnlockedWallets::Insert(const std::string& address, const UnlockedWallet& wallet) {
  core::MutexLock lock(mu_);
  wallets_.insert_or_assign(address, wallet);
}

void UnlockedWallets::Remove(std::string_view address) {
  const std::string key = NormaliseAddress(address);
  core::MutexLock lock(mu_);
  wallets_.erase(key);
}

void UnlockedWallets::Clear() {
  core::MutexLock lock(mu_);
  wallets_.clear();
}

std::optional<std::string> UnlockedWallets::UnlockedKeyHex(std::string_view address) const {
  // Find returns a copy, so the encoding runs without the mutex.
  std::optional<UnlockedWallet> w = Find(address);
  if (!w) return std::nullopt;
  return "0x" + core::HexEncode(w->signing_key.View());
}

}  // namespace zelk::desktop::signer
