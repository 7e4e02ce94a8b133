// Input for nesting tests: an encoding whose messages hold each other to a chosen depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/proto/wire.h"

namespace zelk::proto::testing {

inline void AppendVarint(uint64_t v, core::Bytes& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// An encoding whose innermost (empty) message sits `depth` levels deep; level k (from 1) is a
// length-delimited field with tag cycle[(k - 1) % cycle.size()], so a cycle through two types
// takes two tags. Written front to back, with the lengths worked out from the inside first.
inline core::Bytes Nested(int depth, const std::vector<std::string>& cycle) {
  const auto tag = [&](int level) -> const std::string& {
    return cycle[static_cast<size_t>(level - 1) % cycle.size()];
  };
  std::vector<uint64_t> length(static_cast<size_t>(depth) + 1, 0);  // payload of level k
  for (int k = depth; k > 0; --k) {
    const uint64_t payload = length[static_cast<size_t>(k)];
    length[static_cast<size_t>(k) - 1] = tag(k).size() + VarintSize(payload) + payload;
  }
  core::Bytes out;
  out.reserve(length[0]);
  for (int k = 1; k <= depth; ++k) {
    out.insert(out.end(), tag(k).begin(), tag(k).end());
    AppendVarint(length[static_cast<size_t>(k)], out);
  }
  return out;
}

}  // namespace zelk::proto::testing
