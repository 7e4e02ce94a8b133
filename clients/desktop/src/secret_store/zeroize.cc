#include "clients/desktop/src/secret_store/zeroize.h"

#include <openssl/crypto.h>

namespace zelk::desktop::secret_store {

void Wipe(std::span<uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

void ZeroizeString(std::string& text) {
  // capacity() excludes the terminator's byte, which is storage too.
  OPENSSL_cleanse(text.data(), text.capacity() + 1);
  text.clear();
  // Swapping with an empty text releases the heap block (shrink_to_fit is only a request).
  std::string().swap(text);
}

}  // namespace zelk::desktop::secret_store
