// The chain framework's interface registry: interfaces by name, each with the message types
// that implement it, every implementation known under its type URL ("/" + the message's full
// protobuf name, e.g. "/zelk.storage.MsgCreateIntent"). The codec resolves the type URL of a
// packed message through it.
//
// Filled once at program start, before other tasks run, and only read afterwards; it takes no
// lock.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "platform/proto/registry.h"

namespace zelk::chain {

// The interface of transaction messages and of their responses.
inline constexpr std::string_view kMsgInterface = "cosmos.base.v1beta1.Msg";
inline constexpr std::string_view kMsgResponseInterface = "cosmos.tx.v1beta1.MsgResponse";

// One implementation: its type URL and a factory of empty messages of that type.
struct Implementation {
  std::string type_url;
  proto::MessageFactory factory;
};

// The implementation of a generated message class T.
template <typename T>
Implementation ImplementationOf() {
  return Implementation{proto::TypeUrl(T::kFullName),
                        +[]() -> std::unique_ptr<proto::Message> { return std::make_unique<T>(); }};
}

class InterfaceRegistry {
 public:
  InterfaceRegistry() = default;
  InterfaceRegistry(const InterfaceRegistry&) = delete;
  InterfaceRegistry& operator=(const InterfaceRegistry&) = delete;

  // Declares an interface (again: nothing changes) and registers implementations of it.
  // Errors: "interface name must not be empty"; those of RegisterImplementations.
  core::Status RegisterInterface(std::string_view interface_name,
                                 std::span<const Implementation> impls = {});

  // Registers implementations of an interface, declaring the interface when it is new.
  // Registering a type URL again with the same factory changes nothing. Errors, checked for
  // each implementation in turn before anything of it is kept:
  //   "type URL %q must begin with /"                   also the empty URL
  //   "factory of type URL %q is missing"
  //   "factory of type URL %q makes a %s"               the made message's full name differs
  //   "concrete type %s has already been registered under type URL %s, cannot register %s
  //    under the same type URL"                         another factory under a taken URL
  // Implementations before the failing one stay registered.
  core::Status RegisterImplementations(std::string_view interface_name,
                                       std::span<const Implementation> impls);

  // A new empty message of the type registered under a type URL, for any interface.
  // Error: "unable to resolve type URL %s".
  core::Result<std::unique_ptr<proto::Message>> Resolve(std::string_view type_url) const;
  // The same, requiring the type to implement the interface. Errors: "no registered
  // implementations of type %s" (unknown interface), "no concrete type registered for type URL
  // %s against interface %s".
  core::Result<std::unique_ptr<proto::Message>> ResolveFor(std::string_view interface_name,
                                                           std::string_view type_url) const;

  bool IsImplementation(std::string_view interface_name, std::string_view type_url) const;
  // Interface names in ascending order.
  std::vector<std::string> ListInterfaces() const;
  // The type URLs registered for an interface, in the order of registration.
  std::vector<std::string> ListImplementations(std::string_view interface_name) const;

 private:
  struct Entry {
    proto::MessageFactory factory;
    std::string full_name;
  };
  std::map<std::string, Entry, std::less<>> by_url_;
  std::map<std::string, std::vector<std::string>, std::less<>> interfaces_;
};

}  // namespace zelk::chain
