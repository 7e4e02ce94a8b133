/*
 * Turns an upload authorization, from request headers or from an envelope's fields, into a decoded
 * signature, nonce and expiry, or into the refusal for the first problem found. Both routes share
 * DecodeSignature and CheckWindow, so they agree on signature form and time limits. The clock is
 * passed in as now_unix, which leaves the outcome dependent on the arguments alone.
 */
#include "uploadauth/envelope.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "uploadauth/errors.h"

namespace zelk::uploadauth {
namespace {

core::Result<eth::Signature> DecodeSignature(std::string_view text) {
  std::string_view s = core::TrimSpace(text);
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with("0X")) s.remove_prefix(2);
  auto bytes = core::HexDecode(s);
  if (!bytes || bytes->size() != 65) return Refuse(Reason::kMalformed);
  eth::Signature sig;
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  return sig;
}

// Decimal digits only (leading zeros allowed), fitting 64 bits.
core::Result<uint64_t> DecodeDecimal(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Refuse(Reason::kMalformed);
  }
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At v =
    // 1844674407370955161 a final digit 5 gives exactly UINT64_MAX and passes; for 6 the bound
    // drops to 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return Refuse(Reason::kMalformed);
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

core::Status CheckWindow(uint64_t expiry, int64_t now_unix) {
  const int64_t e = static_cast<int64_t>(expiry);
  if (e <= now_unix) return Refuse(Reason::kExpired);
  // Expired values have already returned, so the difference is positive here. With now_unix 1000,
  // expiries 1001 to 1900 pass, 1000 is expired and 1901 is too far ahead.
  if (e - now_unix > kMaxWindowSeconds) return Refuse(Reason::kTooFarAhead);
  return {};
}

core::Result<Headers> Envelope::Headers() const {
  auto sig = DecodeSignature(signature);
  if (!sig) return core::Fail(sig.error());
  // The qualified name is needed because inside Envelope plain Headers means this method.
  return uploadauth::Headers{*sig, nonce, expiry};
}

core::Status Envelope::Validate(int64_t now_unix) const {
  auto h = Headers();
  if (!h) return core::Fail(h.error());
  return CheckWindow(expiry, now_unix);
}

core::Result<Headers> ParseHeaders(const http::Header& header, int64_t now_unix) {
  const std::string sig_text = header.Get(kSignatureHeader);
  // A header holding only blanks counts as missing, not malformed; nonce and expiry follow the
  // same rule.
  if (core::TrimSpace(sig_text).empty()) return Refuse(Reason::kSignatureMissing);
  auto sig = DecodeSignature(sig_text);
  if (!sig) return core::Fail(sig.error());
  const std::string nonce_text = header.Get(kNonceHeader);
  if (core::TrimSpace(nonce_text).empty()) return Refuse(Reason::kNonceMissing);
  auto nonce = DecodeDecimal(core::TrimSpace(nonce_text));
  if (!nonce) return core::Fail(nonce.error());
  const std::string expiry_text = header.Get(kExpiryHeader);
  if (core::TrimSpace(expiry_text).empty()) return Refuse(Reason::kExpiryMissing);
  auto expiry = DecodeDecimal(core::TrimSpace(expiry_text));
  if (!expiry) return core::Fail(expiry.error());
  if (auto st = CheckWindow(*expiry, now_unix); !st) return core::Fail(st.error());
  return Headers{*sig, *nonce, *expiry};
}

core::Result<Envelope> EnvelopeFromHeaders(const http::Header& header, int64_t now_unix) {
  auto h = ParseHeaders(header, now_unix);
  if (!h) return core::Fail(h.error());
  // Encoding the decoded bytes again gives one spelling, whatever prefix or surrounding blanks the
  // header had.
  return Envelope{"0x" + core::HexEncode(h->signature), h->nonce, h->expiry};
}

}  // namespace zelk::uploadauth
