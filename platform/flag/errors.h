// The errors of the flag parser, each an identity in the codespace "flag" with Go's exact text.
// The parser prints the text of a parse failure (and then the usage) before returning it, as
// Go's flag package does with ContinueOnError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::flag {

inline constexpr std::string_view kFlagCodespace = "flag";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class FlagReason : uint32_t {
  kHelp = 1,           // "flag: help requested": -h, -help or --help without such a flag
  kNotDefined,         // name
  kBadSyntax,          // the whole argument
  kNeedsArgument,      // name
  kInvalidValue,       // value (quoted), name, cause
  kInvalidBoolValue,   // value (quoted), name, cause
  kInvalidBoolFlag,    // name, cause
  kNoSuchFlag,         // name (FlagSet::Set of an undefined name)
  kParseError,         // "parse error": a value's text does not parse as its type
  kOutOfRange,         // "value out of range": a number does not fit its type
};

// What a message shows in place of a secret flag's value.
inline constexpr std::string_view kWithheld = "<withheld>";

core::ErrorKind KindOf(FlagReason reason);
core::Error FlagError(FlagReason reason, std::initializer_list<std::string_view> args = {});

// The error Parse returns for a help request, Go's flag.ErrHelp.
inline core::ErrorKind HelpRequested() { return KindOf(FlagReason::kHelp); }

}  // namespace zelk::flag
