// SHA-256 digests as text, and the incremental digest of a download.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::update {

// `text` (with white space at both ends dropped when `trim`) in lower case, when it is exactly
// 64 hexadecimal digits; nullopt otherwise.
std::optional<std::string> NormalizeSha256(std::string_view text, bool trim);

// SHA-256 over bytes fed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  void Update(std::string_view piece);
  // The digest of everything fed, as 64 lower-case hexadecimal digits. Call once.
  std::string FinishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace zelk::desktop::update
