/*
 * Pairs each flag failure reason with its message text in one compile-time table under the flag
 * codespace, and both functions draw on it, so an error's identity and its wording come from the
 * same row.
 */
#include "platform/flag/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::flag {
namespace {

using R = core::ReasonText<FlagReason>;

constexpr core::ReasonTable kReasons{
    kFlagCodespace,
    std::array{
        R{FlagReason::kHelp, "flag: help requested"},
        R{FlagReason::kNotDefined, "flag provided but not defined: -%s"},
        R{FlagReason::kBadSyntax, "bad flag syntax: %s"},
        R{FlagReason::kNeedsArgument, "flag needs an argument: -%s"},
        R{FlagReason::kInvalidValue, "invalid value %q for flag -%s: %s"},
        R{FlagReason::kInvalidBoolValue, "invalid boolean value %q for -%s: %s"},
        R{FlagReason::kInvalidBoolFlag, "invalid boolean flag %s: %s"},
        R{FlagReason::kNoSuchFlag, "no such flag -%s"},
        R{FlagReason::kParseError, "parse error"},
        R{FlagReason::kOutOfRange, "value out of range"},
    }};

}  // namespace

core::ErrorKind KindOf(FlagReason reason) { return kReasons.Kind(reason); }

core::Error FlagError(FlagReason reason, std::initializer_list<std::string_view> args) {
  // The arguments fill the verbs from left to right: kInvalidValue with x, n and parse error
  // gives: invalid value "x" for flag -n: parse error.
  return kReasons.Make(reason, args);
}

}  // namespace zelk::flag
