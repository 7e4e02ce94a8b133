/*
 * Keeps two maps that are filled together: one from type URL to factory, shared by all interfaces,
 * and one from interface name to the URLs that implement it. Registration checks an implementation
 * before adding it to both. Resolve needs only the first map, while ResolveFor consults the second
 * before handing over to Resolve.
 */
#include "platform/chain/interface_registry.h"

#include <algorithm>

#include "platform/core/strconv.h"

namespace zelk::chain {

core::Status InterfaceRegistry::RegisterInterface(std::string_view interface_name,
                                                  std::span<const Implementation> impls) {
  if (interface_name.empty()) return core::Fail("interface name must not be empty");
  interfaces_.try_emplace(std::string(interface_name));
  return RegisterImplementations(interface_name, impls);
}

core::Status InterfaceRegistry::RegisterImplementations(std::string_view interface_name,
                                                        std::span<const Implementation> impls) {
  if (interface_name.empty()) return core::Fail("interface name must not be empty");
  // The interface is declared before any implementation is checked, so it stays known even if the
  // first one is refused. The iterator stays valid through the loop, which adds nothing to
  // interfaces_.
  auto iface = interfaces_.try_emplace(std::string(interface_name)).first;
  for (const Implementation& impl : impls) {
    if (impl.type_url.empty() || impl.type_url.front() != '/') {
      return core::Fail("type URL " + core::Quote(impl.type_url) + " must begin with /");
    }
    if (impl.factory == nullptr) {
      return core::Fail("factory of type URL " + core::Quote(impl.type_url) + " is missing");
    }
    // Makes a throwaway message just to learn its name, hence the null check above. The name is
    // copied because the message is gone after this statement.
    std::string full_name(impl.factory()->FullName());
    // The slash check above guarantees a first character to skip: "/zelk.storage.MsgCreateIntent"
    // must make a "zelk.storage.MsgCreateIntent".
    if (impl.type_url.substr(1) != full_name) {
      return core::Fail("factory of type URL " + core::Quote(impl.type_url) + " makes a " +
                        full_name);
    }
    auto found = by_url_.find(impl.type_url);
    // The factories themselves are compared, so two different functions making the same type still
    // conflict.
    if (found != by_url_.end() && found->second.factory != impl.factory) {
      return core::Fail("concrete type " + found->second.full_name +
                        " has already been registered under type URL " + impl.type_url +
                        ", cannot register " + full_name + " under the same type URL");
    }
    if (found == by_url_.end()) by_url_.emplace(impl.type_url, Entry{impl.factory, full_name});
    std::vector<std::string>& urls = iface->second;
    // A type may serve several interfaces: it has one entry in by_url_ and its URL once in each
    // interface's list.
    if (std::find(urls.begin(), urls.end(), impl.type_url) == urls.end()) {
      urls.push_back(impl.type_url);
    }
  }
  return {};
}

core::Result<std::unique_ptr<proto::Message>> InterfaceRegistry::Resolve(
    std::string_view type_url) const {
  auto found = by_url_.find(type_url);
  if (found == by_url_.end()) {
    return core::Fail("unable to resolve type URL " + std::string(type_url));
  }
  return found->second.factory();
}

core::Result<std::unique_ptr<proto::Message>> InterfaceRegistry::ResolveFor(
    std::string_view interface_name, std::string_view type_url) const {
  // Looked up here as well as in IsImplementation, whose plain false would not tell an unknown
  // interface from a type that does not implement it.
  auto iface = interfaces_.find(interface_name);
  if (iface == interfaces_.end()) {
    return core::Fail("no registered implementations of type " + std::string(interface_name));
  }
  if (!IsImplementation(interface_name, type_url)) {
    return core::Fail("no concrete type registered for type URL " + std::string(type_url) +
                      " against interface " + std::string(interface_name));
  }
  return Resolve(type_url);
}

bool InterfaceRegistry::IsImplementation(std::string_view interface_name,
                                         std::string_view type_url) const {
  auto iface = interfaces_.find(interface_name);
  if (iface == interfaces_.end()) return false;
  return std::find(iface->second.begin(), iface->second.end(), type_url) != iface->second.end();
}

std::vector<std::string> InterfaceRegistry::ListInterfaces() const {
  std::vector<std::string> names;
  for (const auto& [name, urls] : interfaces_) names.push_back(name);
  return names;
}

std::vector<std::string> InterfaceRegistry::ListImplementations(
    std::string_view interface_name) const {
  auto iface = interfaces_.find(interface_name);
  // An unknown interface gives the same empty list as one declared without implementations.
  if (iface == interfaces_.end()) return {};
  return iface->second;
}

}  // namespace zelk::chain
