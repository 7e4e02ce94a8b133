// The wallets the user has unlocked in this process, by address ("0x" and 40 lower-case hex
// digits). The private keys live only here and in the short-lived copies that one operation
// takes, which wipe themselves (Secret32); nothing persists them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clients/desktop/src/secret_store/secret32.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::signer {

struct UnlockedWallet {
  secret_store::Secret32 signing_key;
  secret_store::Secret32 master_encryption_key;
  std::array<uint8_t, 33> public_key{};
  std::array<uint8_t, 33> encryption_public_key{};
};

// The address text as lookups use it: Unicode white space trimmed at both ends, ASCII letters
// lower-cased. "0x" is not added: an address without it finds nothing.
std::string NormaliseAddress(std::string_view address);

// Safe from any thread. The mutex is held only to look up, insert or remove one record.
class UnlockedWallets {
 public:
  // A copy of the record of the normalised address, or nothing.
  std::optional<UnlockedWallet> Find(std::string_view address) const;
  // Inserts or replaces (the replaced record's keys are wiped as it is destroyed).
  void Insert(const std::string& address, const UnlockedWallet& wallet);
  void Remove(std::string_view address);
  void Clear();
  // The signing key of an unlocked address as "0x" and 64 lower-case hex digits, for the
  // miner's start; the caller wipes it with secret_store::ZeroizeString.
  std::optional<std::string> UnlockedKeyHex(std::string_view address) const;

 private:
  mutable core::Mutex mu_;
  std::unordered_map<std::string, UnlockedWallet> wallets_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::signer
