// The order of store keys: byte strings compared as unsigned bytes (memcmp order), a shorter
// key before every longer key that starts with it. Every store and walk uses this one order.
#pragma once

#include <cstring>
#include <algorithm>

#include "platform/core/bytes.h"

namespace zelk::chain {

// <0, 0 or >0 as `a` sorts before, equal to or after `b`.
inline int CompareKeys(core::ByteView a, core::ByteView b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A transparent comparator, so ordered containers keyed by core::Bytes are searched by view.
struct KeyLess {
  using is_transparent = void;
  bool operator()(core::ByteView a, core::ByteView b) const { return CompareKeys(a, b) < 0; }
};

}  // namespace zelk::chain
