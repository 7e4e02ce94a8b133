// The upload intake's readers of outside bytes: the upload document, the batch signing body,
// the gateway's intent plan and the authorization headers (the input split at line feeds into
// the signature, nonce and expiry values). Any bytes give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/intake/intent_plan.h"
#include "cmd/zelk-miner/intake/sign_batch_request.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "platform/http/header.h"
#include "uploadauth/envelope.h"
#include "uploadauth/ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = miner::ParseUploadRequest(text); doc && doc->auth) {
    (void)doc->auth->Validate(1700000000);
  }
  (void)miner::ParseSignBatchRequest(text);
  (void)miner::ParseIntentPlan(text);
  (void)uploadauth::ParseIntentID(text);
  (void)uploadauth::ParseShardHash(text);
  http::Header h;
  std::string_view rest = text;
  for (std::string_view name : {uploadauth::kSignatureHeader, uploadauth::kNonceHeader,
                                uploadauth::kExpiryHeader}) {
    const size_t nl = rest.find('\n');
    h.Add(name, rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  (void)uploadauth::ParseHeaders(h, 1700000000);
  (void)uploadauth::EnvelopeFromHeaders(h, 1700000000);
  return 0;
}
