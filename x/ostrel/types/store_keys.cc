/*
 * Builds the byte strings that moderation records and their index entries are stored under, and
 * takes the time and trailing text back out of them. PairKey extends TextKey and PairTimeKey
 * extends PairKey, while AppendOrderedTime gives OrderedTimeKey and PairTimeKey the same sortable
 * time bytes. TimeKey writes the time with its sign bit untouched, and that is the form
 * SplitTimeKey reads.
 */
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {

core::Bytes TextKey(uint8_t prefix, std::string_view text) {
  core::Bytes k;
  k.reserve(1 + text.size());
  k.push_back(prefix);
  k.insert(k.end(), text.begin(), text.end());
  return k;
}

core::Bytes PairKey(uint8_t prefix, std::string_view first, std::string_view second) {
  core::Bytes k = TextKey(prefix, first);
  k.push_back(0x00);
  k.insert(k.end(), second.begin(), second.end());
  return k;
}

core::Bytes TimeKey(uint8_t prefix, int64_t t, std::string_view text) {
  core::Bytes k;
  k.reserve(9 + text.size());
  k.push_back(prefix);
  const auto u = static_cast<uint64_t>(t);
  for (int shift = 56; shift >= 0; shift -= 8) k.push_back(static_cast<uint8_t>(u >> shift));
  k.insert(k.end(), text.begin(), text.end());
  return k;
}

namespace {
void AppendOrderedTime(core::Bytes& k, int64_t t) {
  // Flipping the sign bit maps signed order onto unsigned byte order: -1 becomes 7fffffffffffffff
  // and 0 becomes 8000000000000000, so -1 sorts first.
  const auto u = static_cast<uint64_t>(t) ^ (uint64_t{1} << 63);
  for (int shift = 56; shift >= 0; shift -= 8) k.push_back(static_cast<uint8_t>(u >> shift));
}
}  // namespace

core::Bytes OrderedTimeKey(uint8_t prefix, int64_t t, std::string_view text) {
  core::Bytes k{prefix};
  AppendOrderedTime(k, t);
  k.insert(k.end(), text.begin(), text.end());
  return k;
}

core::Bytes PairTimeKey(uint8_t prefix, std::string_view first, int64_t t,
                        std::string_view text) {
  // The empty second text leaves the key ending in the 0x00 separator, and the time follows it
  // directly.
  core::Bytes k = PairKey(prefix, first, "");
  AppendOrderedTime(k, t);
  k.insert(k.end(), text.begin(), text.end());
  return k;
}

core::Bytes SingleKey(uint8_t key) { return core::Bytes{key}; }

// The returned text is a view into the key's own bytes, so it must not outlive them.
std::optional<TimeKeyParts> SplitTimeKey(core::ByteView key) {
  if (key.size() < 9) return std::nullopt;
  uint64_t u = 0;
  for (size_t i = 1; i < 9; ++i) u = u << 8 | key[i];
  return TimeKeyParts{static_cast<int64_t>(u), KeyTail(key, 9)};
}

std::string_view KeyTail(core::ByteView key, size_t n) {
  // Without this check the subtraction below would wrap around for a key shorter than n.
  if (key.size() <= n) return {};
  return {reinterpret_cast<const char*>(key.data()) + n, key.size() - n};
}

}  // namespace zelk::ostrel
