/*
 * Trims trailing 0xFF bytes from a copy of the prefix until the last byte can be incremented
 * without wrapping.
 */
#include "platform/chain/store/prefix_end.h"

namespace zelk::chain {

std::optional<core::Bytes> PrefixEnd(core::ByteView prefix) {
  core::Bytes end(prefix.begin(), prefix.end());
  while (!end.empty()) {
    if (end.back() != 0xFF) {
      ++end.back();
      return end;
    }
    end.pop_back();
  }
  return std::nullopt;
}

}  // namespace zelk::chain
