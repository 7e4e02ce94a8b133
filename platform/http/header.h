// HTTP header fields: an ordered list of (name, value) pairs whose names compare without regard
// to ASCII letter case, as HTTP/1.1 defines them. Names keep the spelling they were added with.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::http {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // Appends a field; earlier fields of the same name stay.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void Del(std::string_view name);

  bool Has(std::string_view name) const;
  // The first value of that name, or the empty text.
  std::string Get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string> Values(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace zelk::http
