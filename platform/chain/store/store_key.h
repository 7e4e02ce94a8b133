// The name under which a module's store is mounted in the multistore ("storagev2", "agentkey").
// A module may own several keys. Keys compare by name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zelk::chain {

class StoreKey {
 public:
  explicit StoreKey(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  auto operator<=>(const StoreKey&) const = default;
  bool operator==(const StoreKey&) const = default;

 private:
  std::string name_;
};

}  // namespace zelk::chain
