/*
 * Builds and takes apart the text entry that holds the master secret under a PIN. Both directions
 * run the same scrypt derivation and use the result as the key of a sealed payload; the costs and
 * the salt travel in the entry, so an old entry still opens after the default costs change.
 * Unwrapping separates three outcomes: the secret, an empty result for a wrong PIN, and an error
 * for a damaged entry.
 */
#include "clients/desktop/src/secret_store/pin_wrap.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <vector>

#include "clients/desktop/src/secret_store/master_secret.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/secret_store_errors.h"
#include "clients/desktop/src/secret_store/zeroize.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::secret_store {
namespace {

constexpr size_t kSaltSize = 16;

// The lower bounds reject zeros; the upper ones also keep the shift and the memory sum in Derive
// well inside 64 bits.
bool ParamsInRange(const PinKdfParams& p) {
  return p.log2_n >= 1 && p.log2_n <= 20 && p.r >= 1 && p.r <= 16 && p.p >= 1 && p.p <= 4;
}

std::optional<Secret32> Derive(std::string_view pin, core::ByteView salt,
                               const PinKdfParams& p) {
  if (!ParamsInRange(p)) return std::nullopt;
  // With the defaults N is 32768 and the limit below is 1024 × 32770 + 1048576 = 34605056 bytes.
  const uint64_t n = uint64_t{1} << p.log2_n;
  // scrypt needs 128 r N p bytes for its table and 128 r p for the blocks.
  const uint64_t maxmem = 128 * uint64_t{p.r} * (n + 2) * p.p + (1 << 20);
  Secret32 key;
  if (EVP_PBE_scrypt(pin.data(), pin.size(), salt.data(), salt.size(), n, p.r, p.p, maxmem,
                     key.data(), key.size()) != 1) {
    return std::nullopt;
  }
  return key;
}

// The whole field must be digits: "15" gives 15, while "", "15x", "+1" and 4294967296 (too large
// for 32 bits) give nothing.
std::optional<uint32_t> Number(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

bool IsWrappedSecret(std::string_view entry) {
  return core::TrimSpace(entry).starts_with(kWrappedPrefix);
}

core::Result<std::string> WrapMasterSecret(const Secret32& secret, std::string_view pin,
                                           const PinKdfParams& params) {
  // Fresh for each wrap, so the same PIN leads to a different key every time.
  std::array<uint8_t, kSaltSize> salt{};
  if (RAND_bytes(salt.data(), salt.size()) != 1) return core::Fail(CipherFailureError());
  std::optional<Secret32> key = Derive(pin, salt, params);
  if (!key) return core::Fail(CipherFailureError());
  // Sealed as base64 text rather than raw bytes, because unwrapping hands the result to
  // DecodeSecretKey.
  std::string text = core::Base64Encode(secret.View());
  auto payload = EncryptSecretPayload(*key, text);
  ZeroizeString(text);
  if (!payload) return core::Fail(payload.error());
  return std::string(kWrappedPrefix) + std::to_string(params.log2_n) + ":" +
         std::to_string(params.r) + ":" + std::to_string(params.p) + ":" +
         core::Base64Encode(salt) + ":" + *payload;
}

core::Result<std::optional<Secret32>> UnwrapMasterSecret(std::string_view entry,
                                                         std::string_view pin) {
  std::string_view rest = core::TrimSpace(entry);
  if (!rest.starts_with(kWrappedPrefix)) return core::Fail(BadMasterSecretError());
  rest.remove_prefix(kWrappedPrefix.size());
  // log2N, r, p and the salt, then the payload (which has colons of its own).
  std::array<std::string_view, 4> fields;
  // "15:8:1:<salt>:v1:..." yields the first four fields and leaves "v1:..." in rest. Base64 has no
  // colon, so the salt cannot be split; fewer than four colons means damage.
  for (std::string_view& field : fields) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return core::Fail(BadMasterSecretError());
    field = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  const auto log2_n = Number(fields[0]);
  const auto r = Number(fields[1]);
  const auto p = Number(fields[2]);
  auto salt = core::Base64DecodeStrict(fields[3]);
  if (!log2_n || !r || !p || !salt || salt->size() != kSaltSize) {
    return core::Fail(BadMasterSecretError());
  }
  std::optional<Secret32> key = Derive(pin, *salt, PinKdfParams{*log2_n, *r, *p});
  // Costs out of range end here, as damage and not as a wrong PIN.
  if (!key) return core::Fail(BadMasterSecretError());
  auto plain = DecryptSecretPayload(*key, rest);
  if (!plain) {
    // A short or undecodable payload is damage; a failed tag is a wrong PIN.
    if (plain.error().Is(kShortPayload) || !rest.starts_with(kPayloadPrefix)) {
      return core::Fail(BadMasterSecretError());
    }
    return std::optional<Secret32>();
  }
  // A payload that opened may still hold something else, so its text must pass the same 32-byte
  // check as a plain entry.
  ASSIGN_OR_RETURN(Secret32 secret, DecodeSecretKey(plain->Text()));
  return std::optional<Secret32>(secret);
}

}  // namespace zelk::desktop::secret_store
