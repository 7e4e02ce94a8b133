/*
 * Stores each registration once, as a pair in a vector, with two maps leading from either name to
 * the pair's position. Positions, unlike pointers, stay right while the vector grows, and nothing
 * removes an entry.
 */
#include "platform/chain/amino.h"

#include "platform/core/strconv.h"

namespace zelk::chain {

core::Status LegacyAmino::RegisterConcrete(std::string_view message_full_name,
                                           std::string_view amino_name) {
  if (sealed_) return core::Fail("amino codec is sealed");
  if (amino_name.empty()) return core::Fail("amino name must not be empty");
  if (message_full_name.empty()) return core::Fail("message name must not be empty");
  // Both lookups come before the first write, so a refusal leaves the maps and the vector in step.
  // Registering the very same pair again is refused here too.
  if (auto found = by_name_.find(amino_name); found != by_name_.end()) {
    return core::Fail("amino name " + core::Quote(amino_name) + " is already registered for " +
                      entries_[found->second].first);
  }
  if (auto found = by_type_.find(message_full_name); found != by_type_.end()) {
    return core::Fail("type " + std::string(message_full_name) +
                      " is already registered under amino name " +
                      core::Quote(entries_[found->second].second));
  }
  entries_.emplace_back(std::string(message_full_name), std::string(amino_name));
  // The pair was just appended, so the third registration gets position 2 in both maps.
  by_type_.emplace(std::string(message_full_name), entries_.size() - 1);
  by_name_.emplace(std::string(amino_name), entries_.size() - 1);
  return {};
}

// The view points into entries_; a later registration can move the strings, so copy the name if
// more may follow.
std::string_view LegacyAmino::NameOf(std::string_view message_full_name) const {
  auto found = by_type_.find(message_full_name);
  return found == by_type_.end() ? std::string_view() : entries_[found->second].second;
}

std::string_view LegacyAmino::TypeOf(std::string_view amino_name) const {
  auto found = by_name_.find(amino_name);
  return found == by_name_.end() ? std::string_view() : entries_[found->second].first;
}

core::Status RegisterAminoNames(LegacyAmino& amino, std::span<const AminoName> names) {
  for (const AminoName& n : names) {
    if (auto s = amino.RegisterConcrete(n.full_name, n.amino_name); !s) return s;
  }
  return {};
}

}  // namespace zelk::chain
