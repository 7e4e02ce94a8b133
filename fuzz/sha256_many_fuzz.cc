// Hashes outside bytes side by side through every way this processor runs (core::
// Sha256ManyInto's lanes) and requires each lane's digest to be OpenSSL's. The first byte
// gives the number of inputs (1 to 20); the rest is cut into that many inputs of one length,
// any bytes left over dropped.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/sha256_many.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = 1 + data[0] % 20;
  const size_t length = (size - 1) / count;
  std::vector<const uint8_t*> inputs(count);
  for (size_t i = 0; i < count; ++i) inputs[i] = data + 1 + i * length;
  std::vector<core::Sha256Digest> want(count), got(count);
  for (size_t i = 0; i < count; ++i) SHA256(inputs[i], length, want[i].data());
  using core::internal::Sha256Way;
  for (Sha256Way way : {Sha256Way::kOneByOne, Sha256Way::kShaPairs, Sha256Way::kAvx2Lanes,
                        Sha256Way::kAvx512Lanes}) {
    if (!core::internal::Sha256WaySupported(way)) continue;
    core::internal::Sha256ManyIntoBy(way, inputs, length, got);
    if (got != want) std::abort();
  }
  return 0;
}
