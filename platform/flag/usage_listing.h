// The flag listing of a usage message, byte for byte as Go's FlagSet.PrintDefaults writes it.
//
// For each flag in ascending byte order of its name, one entry:
//   "  -" name [" " type] sep usage [default] "\n"
// where type is UnquoteUsage's name; sep is "\t" when "  -" name [" " type] is at most 4 bytes
// long (a one-byte name without a type word), else "\n    \t" (four blanks and a tab); every
// line feed inside the usage text is followed by "    \t" as well; and default is
// " (default X)" unless the default text equals the type's zero value, X being the default
// text, quoted as Go's %q for string flags.
#pragma once

#include <string>

#include "platform/flag/flag_set.h"

namespace zelk::flag {

struct UnquotedUsage {
  // The type word: the first back-quoted word of the usage text, else the value's type name
  // ("string", "int", "uint", "duration", "value"; "" for a switch).
  std::string name;
  // The usage text with the back quotes of that word removed.
  std::string usage;
};

// Go's flag.UnquoteUsage. A single back quote without a partner leaves the text as it is.
UnquotedUsage UnquoteUsage(const Flag& flag);

// The listing entry of one flag, and the whole listing of a set.
std::string FormatFlagEntry(const Flag& flag);
std::string FormatFlagListing(const FlagSet& set);

}  // namespace zelk::flag
