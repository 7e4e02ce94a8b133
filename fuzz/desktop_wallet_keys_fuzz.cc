// Feeds outside bytes to the readers of the desktop's wallet keys: a stored master secret's
// text, a sealed payload the page hands back, and a gateway's /status body. None may crash; an
// accepted secret text is the canonical base64 of what it gave; an opened payload seals again
// to the same text under its own nonce; an accepted chain id names a known network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/desktop/src/secret_store/master_secret.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/signer/chain_status.h"
#include "config/network_constants.h"
#include "platform/core/base64.h"
#include "platform/core/strconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto key = secret_store::DecodeSecretKey(text)) {
    if (zelk::core::Base64Encode(key->View()) != zelk::core::TrimSpace(text)) std::abort();
  }

  const secret_store::Secret32 key = secret_store::Secret32::From(zelk::core::Bytes(32, 0x6d));
  for (const std::string& payload : {std::string(text), "v1:" + std::string(text)}) {
    auto plain = secret_store::DecryptSecretPayload(key, payload);
    if (!plain) continue;
    auto sealed = zelk::core::Base64DecodeStrict(std::string_view(payload).substr(3));
    if (!sealed || sealed->size() < 28) std::abort();
    secret_store::Nonce nonce;
    std::copy(sealed->begin(), sealed->begin() + 12, nonce.begin());
    auto again = secret_store::EncryptSecretPayloadWithNonce(key, nonce, plain->Text());
    if (!again || *zelk::core::Base64DecodeStrict(again->substr(3)) != *sealed) std::abort();
  }

  if (auto id = signer::ChainIdOfStatus(text)) {
    if (zelk::config::ForChainID(*id).EVMChainID == 0) std::abort();
  }
  const std::string url = signer::NormaliseChainUrl(text);
  if (url.ends_with('/')) std::abort();
  return 0;
}
