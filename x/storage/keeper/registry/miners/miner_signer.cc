/*
 * Turns the text fields of a miner message into checked values: the signer into account bytes and
 * an address, and the public key into its raw bytes. The address from the first function is what
 * the second compares the key's owner with, so the signer has to be resolved first.
 */
#include "x/storage/keeper/registry/miners/miner_signer.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/public_key.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<MinerSigner> minerSignerAddress(std::string_view signer) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  if (!bytes) return core::Fail(core::Error::Wrap("invalid signer", bytes.error()));
  MinerSigner s;
  s.account = *bytes;
  // The copy is bounded by the shorter side: a longer account contributes just its leading bytes,
  // while s.account keeps them all.
  std::copy_n(bytes->begin(), std::min(bytes->size(), s.address.size()), s.address.begin());
  return s;
}

core::Result<core::Bytes> validateMinerPublicKey(const Address& signer,
                                                 std::string_view public_key) {
  std::string_view text = public_key;
  // Only a lower-case 0x prefix is removed.
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  auto key = core::HexDecode(text);
  // Bad hex and a wrong length give the same error; 33 bytes means 66 hex digits after the prefix.
  if (!key || key->size() != 33) {
    return core::Fail(Wrapf(ErrMinerPublicKeyInvalid(),
                            "public key must be a 33-byte compressed secp256k1 key"));
  }
  auto point = eth::PublicKey::Parse(*key);
  if (!point) {
    return core::Fail(Wrapf(ErrMinerPublicKeyInvalid(), "%s", {point.error().Text()}));
  }
  // The key's account is the bech32 text of its Ethereum address; the conversion of a
  // derived 20-byte address cannot fail.
  const std::string owner = encoding::AccountAddressToBech32(eth::AddressOf(*point));
  const std::string want = encoding::AccountAddressToBech32(signer);
  if (owner != want) {
    return core::Fail(Wrapf(ErrMinerPublicKeyInvalid(), "public key belongs to %s, not %s",
                            {owner, want}));
  }
  return *key;
}

}  // namespace zelk::storage::keeper
