// The low-level SHA256_* calls, as in sha256.cc: no per-piece EVP dispatch.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/core/sha256_stream.h"

#include <openssl/sha.h>

namespace zelk::core {

struct Sha256Stream::State {
  SHA256_CTX ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(ByteView data) { SHA256_Update(&state_->ctx, data.data(), data.size()); }

Sha256Digest Sha256Stream::Finish() {
  Sha256Digest out;
  SHA256_Final(out.data(), &state_->ctx);
  return out;
}

}  // namespace zelk::core
