// Where the mining control gets a wallet's private key: only a wallet the user has unlocked
// in this run of the client has one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::mining {

class UnlockedKeys {
 public:
  virtual ~UnlockedKeys() = default;
  // The key of the unlocked wallet with this address ("0x" and 64 lower-case hex digits), or
  // nullopt when that wallet is not unlocked. The caller wipes the text after use.
  virtual std::optional<std::string> UnlockedKeyHex(std::string_view address) = 0;
};

}  // namespace zelk::desktop::mining
