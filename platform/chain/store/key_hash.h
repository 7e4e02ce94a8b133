// Hashing store keys for the in-memory store's point index. Keys come from transactions, so the
// hash is keyed (SipHash-1-3 under a key drawn once per process): nobody can craft many keys
// that land in one bucket and turn point reads into walks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/chain/store/key_order.h"
#include "platform/core/bytes.h"

namespace zelk::chain {

// SipHash-c-d of `data` under the 128-bit key (k0, k1): `c` rounds per 8-byte word, `d` to
// finish. The index uses SipHash-1-3; SipHash-2-4 has the published test vectors.
uint64_t SipHash(int c, int d, uint64_t k0, uint64_t k1, core::ByteView data);

struct KeyHash {
  size_t operator()(core::ByteView key) const;
};

struct KeyEqual {
  bool operator()(core::ByteView a, core::ByteView b) const { return CompareKeys(a, b) == 0; }
};

}  // namespace zelk::chain
