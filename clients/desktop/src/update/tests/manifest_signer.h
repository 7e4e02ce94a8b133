// Signs release manifests as the release tooling does, with a key the test chooses: the
// signature over CanonicalJson of the members, as an EIP-191 personal message, written as "0x"
// and r, s and v + 27 in hexadecimal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "clients/desktop/src/update/canonical_json.h"
#include "platform/core/check.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"

namespace zelk::desktop::update::testing {

class ManifestSigner {
 public:
  explicit ManifestSigner(const std::string& private_key_hex)
      : key_(eth::PrivateKey::FromHex(private_key_hex).value()) {}

  eth::Address Address() const { return eth::AddressOf(key_); }
  std::string AddressText() const { return eth::LowerHex(Address()); }

  nlohmann::ordered_json Sign(nlohmann::ordered_json manifest) const {
    manifest.erase("signature");
    const std::string text = CanonicalJson(manifest);
    eth::Signature sig = eth::Sign(key_, eth::PersonalMessageDigest(core::AsBytes(text)));
    sig[64] = static_cast<uint8_t>(sig[64] + 27);
    manifest["signature"] = "0x" + core::HexEncode(sig);
    return manifest;
  }

 private:
  eth::PrivateKey key_;
};

}  // namespace zelk::desktop::update::testing
