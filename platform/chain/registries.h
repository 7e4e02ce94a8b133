// The registries an application fills at start-up and passes by reference to whatever needs
// them: interfaces and their implementations by type URL, message types, enums and schema
// files, numbered errors, and legacy amino names. Each application holds its own set, so two
// applications in one process see nothing of each other's registrations.
//
// The process's default set (Default()) views the default instances that the once-per-process
// start-up of each library fills: proto::DefaultTypeRegistry() and GlobalErrorRegistry().
#pragma once

#include <memory>

#include "platform/chain/amino.h"
#include "platform/chain/errors_registry.h"
#include "platform/chain/interface_registry.h"
#include "platform/proto/registry.h"

namespace zelk::chain {

class Registries {
 public:
  // A set of new, empty registries.
  Registries();
  Registries(const Registries&) = delete;
  Registries& operator=(const Registries&) = delete;
  ~Registries();

  static Registries& Default();

  InterfaceRegistry& Interfaces() { return *interfaces_; }
  proto::TypeRegistry& Types() { return *types_; }
  ErrorRegistry& Errors() { return *errors_; }
  LegacyAmino& Amino() { return *amino_; }
  const InterfaceRegistry& Interfaces() const { return *interfaces_; }
  const proto::TypeRegistry& Types() const { return *types_; }
  const ErrorRegistry& Errors() const { return *errors_; }
  const LegacyAmino& Amino() const { return *amino_; }

 private:
  struct Owned;
  Registries(proto::TypeRegistry& types, ErrorRegistry& errors);
  std::unique_ptr<Owned> owned_;
  InterfaceRegistry* interfaces_;
  proto::TypeRegistry* types_;
  ErrorRegistry* errors_;
  LegacyAmino* amino_;
};

}  // namespace zelk::chain
