// The value behind one flag (Go's flag.Value with the IsBoolFlag extension and what the usage
// listing asks of the value's type).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::flag {

class Value {
 public:
  virtual ~Value() = default;

  // The current value as text. A flag's default text is String() at its definition.
  virtual std::string String() const = 0;
  // Sets the value from command-line text. Its error's text follows "invalid value ... : " in
  // the parser's message (the built-in types give "parse error" or "value out of range").
  virtual core::Status Set(std::string_view text) = 0;
  // A switch: "-name" alone sets it to "true", and the next argument is never its value.
  virtual bool IsBoolFlag() const { return false; }
  // The listing's type word when the usage text has no back-quoted word ("" for a switch).
  virtual std::string_view TypeName() const { return IsBoolFlag() ? "" : "value"; }
  // String() of the type's zero value; a default equal to it is left out of the listing.
  virtual std::string ZeroString() const = 0;
  // The listing writes the default quoted (Go does so for string flags alone).
  virtual bool QuotesDefault() const { return false; }
};

}  // namespace zelk::flag
