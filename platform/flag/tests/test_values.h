// Flag types of a caller's own, the same as the reference generator's (testing/vectors/flag):
// "list" appends each use and refuses an empty item; "onoff" is a switch that reads true/on and
// false/off and prints "on" or "off".
#pragma once

#include <string>
#include <vector>

#include "platform/flag/value.h"

namespace zelk::flag::testing {

class ListValue final : public Value {
 public:
  explicit ListValue(std::vector<std::string> items) : items_(std::move(items)) {}
  std::string String() const override {
    std::string out;
    for (size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i];
    return out;
  }
  core::Status Set(std::string_view text) override {
    if (text.empty()) return core::Fail("empty item");
    items_.emplace_back(text);
    return {};
  }
  std::string ZeroString() const override { return ""; }

 private:
  std::vector<std::string> items_;
};

class OnOffValue final : public Value {
 public:
  explicit OnOffValue(bool on) : on_(on) {}
  std::string String() const override { return on_ ? "on" : "off"; }
  core::Status Set(std::string_view text) override {
    if (text == "true" || text == "on") {
      on_ = true;
    } else if (text == "false" || text == "off") {
      on_ = false;
    } else {
      return core::Fail("want on or off");
    }
    return {};
  }
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "off"; }

 private:
  bool on_;
};

}  // namespace zelk::flag::testing
