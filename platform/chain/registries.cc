/*
 * Holds a set of registries behind pointers, so that its accessors can reach owned instances or
 * borrowed ones alike.
 */
#include "platform/chain/registries.h"

namespace zelk::chain {

struct Registries::Owned {
  InterfaceRegistry interfaces;
  proto::TypeRegistry types;
  ErrorRegistry errors;
  LegacyAmino amino;
};

Registries::Registries() : owned_(std::make_unique<Owned>()) {
  interfaces_ = &owned_->interfaces;
  types_ = &owned_->types;
  errors_ = &owned_->errors;
  amino_ = &owned_->amino;
}

// The delegated constructor has already pointed all four at owned instances; only types and errors
// are redirected, so interfaces and amino stay this set's own.
Registries::Registries(proto::TypeRegistry& types, ErrorRegistry& errors) : Registries() {
  types_ = &types;
  errors_ = &errors;
}

Registries::~Registries() = default;

Registries& Registries::Default() {
  // Never deleted, so references to it stay valid during process exit.
  static Registries* set = new Registries(proto::DefaultTypeRegistry(), GlobalErrorRegistry());
  return *set;
}

}  // namespace zelk::chain
