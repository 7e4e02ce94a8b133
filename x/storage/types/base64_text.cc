#include "x/storage/types/base64_text.h"

#include <openssl/evp.h>

namespace zelk::storage::internal {

void AppendBase64(core::ByteView data, std::string& out) {
  if (data.empty()) return;
  size_t at = out.size();
  size_t len = 4 * ((data.size() + 2) / 3);
  // EVP_EncodeBlock writes a terminating NUL after the text and takes an int length, so
  // large inputs go in chunks of whole 3-byte groups.
  out.resize(at + len + 1);
  constexpr size_t kChunk = 3 * (1u << 20);
  size_t written = 0;
  for (size_t off = 0; off < data.size(); off += kChunk) {
    size_t n = std::min(kChunk, data.size() - off);
    int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at + written),
                            data.data() + off, static_cast<int>(n));
    written += static_cast<size_t>(w);
  }
  out.resize(at + written);
}

}  // namespace zelk::storage::internal
