/*
 * Turns hex text into byte arrays of a fixed width and gives the Merkle root of a sector as text.
 * Both parsers share one template, which takes the width as its parameter and uses the value's
 * name only in error messages.
 */
#include "cmd/zelk-miner/store/hex_values.h"

#include <algorithm>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

template <size_t N>
core::Result<std::array<uint8_t, N>> FixedFromHex(std::string_view text, std::string_view what) {
  std::string_view s = core::TrimSpace(text);
  if (s.starts_with("0x")) s.remove_prefix(2);
  auto bytes = core::HexDecode(s);
  if (!bytes) return core::Fail(core::Error::Wrap("decode hex " + std::string(what), bytes.error()));
  // The copy below relies on this test: more than N bytes would run past the array, fewer would
  // leave its end unset. For an address, "0x" and 40 digits make the 20 bytes wanted.
  if (bytes->size() != N) {
    return core::Fail(std::string(what) + " is " + std::to_string(bytes->size()) +
                      " bytes, want " + std::to_string(N));
  }
  std::array<uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

core::Result<std::array<uint8_t, 32>> Hash32FromHex(std::string_view text) {
  return FixedFromHex<32>(text, "hash");
}

core::Result<std::array<uint8_t, 20>> Addr20FromHex(std::string_view text) {
  return FixedFromHex<20>(text, "address");
}

// Delegates to ServedSectorRoot, so the two cannot give different roots for the same input.
std::string SectorCommitmentHex(core::ByteView data, int64_t leaf_size) {
  return ServedSectorRoot(data, leaf_size);
}

}  // namespace zelk::miner
