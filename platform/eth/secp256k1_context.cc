#include "platform/eth/secp256k1_context.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/core/check.h"

namespace zelk::eth::detail {
namespace {

secp256k1_context* CreateContext() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == nullptr) CheckLib(0, "secp256k1_context_create");
  // Blinding only hardens against side channels; results are the same without it, so a
  // failing random source leaves the context usable.
  std::array<unsigned char, 32> seed;
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1) {
    CheckLib(secp256k1_context_randomize(ctx, seed.data()), "secp256k1_context_randomize");
  }
  return ctx;
}

}  // namespace

void CheckLib(int ok, const char* what) {
  if (ok == 1) return;
  std::fprintf(stderr, "platform/eth: %s failed on checked input\n", what);
  ZELK_CHECK(ok == 1);
}

const secp256k1_context* Secp256k1Context() {
  // Never destroyed: objects destroyed at exit may still sign or recover.
  static const secp256k1_context* const ctx = CreateContext();
  return ctx;
}

PublicKey PublicKeyAccess::FromLib(const secp256k1_pubkey& key) {
  std::array<uint8_t, 65> full;
  size_t len = full.size();
  CheckLib(secp256k1_ec_pubkey_serialize(Secp256k1Context(), full.data(), &len, &key,
                                         SECP256K1_EC_UNCOMPRESSED),
           "secp256k1_ec_pubkey_serialize");
  PublicKey out;
  std::copy(full.begin() + 1, full.end(), out.xy_.begin());
  return out;
}

}  // namespace zelk::eth::detail
