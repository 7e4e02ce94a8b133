// A reusable SHA-256 context for hashing many small inputs in a row (Merkle leaves and
// parents) without the per-call algorithm lookup of one-shot hashing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x/storage/types/hash.h"

struct evp_md_ctx_st;

namespace zelk::storage::internal {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // out may alias nothing in data.
  void Digest(const void* data, size_t size, Hash& out);

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace zelk::storage::internal
