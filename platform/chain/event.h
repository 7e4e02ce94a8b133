// The chain's plain event record: a type and an ordered sequence of attributes, each a key, a
// value and an index flag (whether the node indexes the attribute for queries). Keys and values
// are texts carried unchanged: no trimming, no escaping.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk::chain {

struct EventAttribute {
  std::string key;
  std::string value;
  bool index = false;

  bool operator==(const EventAttribute&) const = default;
};

struct Event {
  std::string type;
  std::vector<EventAttribute> attributes;

  // Appends one attribute and gives the event back, for building in one expression.
  Event& Add(std::string key, std::string value, bool index = false) {
    attributes.push_back(EventAttribute{std::move(key), std::move(value), index});
    return *this;
  }

  bool operator==(const Event&) const = default;
};

}  // namespace zelk::chain
