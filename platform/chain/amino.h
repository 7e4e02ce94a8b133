// The legacy amino codec's table of concrete type names: each message type, by its full
// protobuf name, is registered under one amino name (e.g. "ostrel/storage/CreateIntent" for
// "zelk.storage.MsgCreateIntent"). Once sealed, the table refuses every further registration.
//
// Filled once at program start, before other tasks run, and only read afterwards; it takes no
// lock.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.h"

namespace zelk::chain {

class LegacyAmino {
 public:
  LegacyAmino() = default;
  LegacyAmino(const LegacyAmino&) = delete;
  LegacyAmino& operator=(const LegacyAmino&) = delete;

  // Registers a message type under an amino name. Errors, in this order; the table is then
  // unchanged:
  //   "amino codec is sealed"
  //   "amino name must not be empty"
  //   "message name must not be empty"
  //   "amino name %q is already registered for %s"
  //   "type %s is already registered under amino name %q"
  core::Status RegisterConcrete(std::string_view message_full_name, std::string_view amino_name);

  // After this every registration is refused. Sealing twice changes nothing.
  void Seal() { sealed_ = true; }
  bool Sealed() const { return sealed_; }

  // The amino name of a message type, or an empty view.
  std::string_view NameOf(std::string_view message_full_name) const;
  // The message type registered under an amino name, or an empty view.
  std::string_view TypeOf(std::string_view amino_name) const;

  // (message full name, amino name) pairs in the order of registration.
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  bool sealed_ = false;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::map<std::string, size_t, std::less<>> by_type_;
  std::map<std::string, size_t, std::less<>> by_name_;
};

// One message type under its amino name, for a module's constant table of names.
struct AminoName {
  std::string_view full_name;
  std::string_view amino_name;
};

// Registers each entry in order; the first refusal is returned (the entries before it stay).
core::Status RegisterAminoNames(LegacyAmino& amino, std::span<const AminoName> names);

}  // namespace zelk::chain
