// The fail-on-demand switch of a fake service: a test names an operation of the fake (its
// method name, e.g. "SendCoins") and the error it must give; every call of that operation then
// gives the error, and changes nothing, until the switch is cleared.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain::fakes {

class FailureSwitch {
 public:
  void FailOn(std::string_view operation, core::Error error) {
    failures_.insert_or_assign(std::string(operation), std::move(error));
  }
  void Clear(std::string_view operation) {
    if (auto it = failures_.find(operation); it != failures_.end()) failures_.erase(it);
  }
  void ClearAll() { failures_.clear(); }

  // The error set for `operation`, as a failed status; success when none is set.
  core::Status Check(std::string_view operation) const {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return {};
    return core::Fail(it->second);
  }

 private:
  std::map<std::string, core::Error, std::less<>> failures_;
};

}  // namespace zelk::chain::fakes
