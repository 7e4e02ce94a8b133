// The check of a miner's batch co-signature: any bytes give an answer, never a crash. Input:
// a 32-byte digest, a 20-byte expected address, then the signature bytes. An accepted
// signature is 65 bytes with a recovery byte of 0, 1, 27 or 28.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "x/storage/keeper/upload/commits/miner_batch_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelk::storage::Hash digest{};
  zelk::storage::Address expected{};
  if (size < digest.size() + expected.size()) return 0;
  std::copy(data, data + digest.size(), digest.begin());
  std::copy(data + digest.size(), data + digest.size() + expected.size(), expected.begin());
  const size_t head = digest.size() + expected.size();
  const zelk::core::ByteView sig(data + head, size - head);
  auto checked = zelk::storage::keeper::verifyMinerBatchSignature(sig, digest, expected);
  if (checked) {
    const uint8_t v = sig.size() == 65 ? sig[64] : 0xFF;
    if (v != 0 && v != 1 && v != 27 && v != 28) std::abort();
  }
  return 0;
}
