/*
 * Brings SHA-256 digests written as text into one lower-case form and computes digests of streamed
 * bytes with OpenSSL, so that the two can be compared as plain strings.
 */
#include "clients/desktop/src/update/sha256_text.h"

#include "platform/core/check.h"
#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::update {

std::optional<std::string> NormalizeSha256(std::string_view text, bool trim) {
  if (trim) text = core::TrimSpace(text);
  // A digest is 32 bytes, two digits each; the size is taken after any trimming.
  if (text.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (const char c : text) {
    if (core::HexDigitValue(c) < 0) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  ZELK_CHECK(ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1);
}

void Sha256Stream::Update(std::string_view piece) {
  ZELK_CHECK(EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1);
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finalising ends the context's use, hence the single call. The buffer fits OpenSSL's largest
  // digest, and size comes back as 32.
  ZELK_CHECK(EVP_DigestFinal_ex(ctx_.get(), digest, &size) == 1);
  return core::HexEncode(core::ByteView(digest, size));
}

}  // namespace zelk::desktop::update
