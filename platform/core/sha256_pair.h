// Two SHA-256 digests of inputs of one length, computed together. Where the processor has the
// SHA extensions, the two compressions run interleaved: a single stream waits on the latency of
// each round instruction, and a second independent stream fills those waits, so a pair costs
// little more than one. Elsewhere the two run one after the other through OpenSSL.
#pragma once

#include <cstddef>

#include "platform/core/sha256.h"

namespace zelk::core {

// The digests of `size` bytes at `a` and at `b`, written into `out_a` and `out_b` (which must not
// overlap the inputs).
void Sha256PairInto(const void* a, const void* b, size_t size, Sha256Digest& out_a,
                    Sha256Digest& out_b);

// Whether Sha256PairInto runs on the SHA extensions on this processor.
bool Sha256PairAccelerated();

}  // namespace zelk::core
