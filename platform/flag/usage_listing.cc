/*
 * Builds each flag's entry in one string from its name, type word, help text and default, and
 * joins the entries in the order VisitAll gives them.
 */
#include "platform/flag/usage_listing.h"

#include "platform/core/strconv.h"

namespace zelk::flag {

UnquotedUsage UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    // An empty pair of back quotes gives an empty name, so the entry shows no type word even for a
    // string flag.
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {std::string(flag.value->TypeName()), usage};
}

std::string FormatFlagEntry(const Flag& flag) {
  std::string b = "  -" + flag.name;
  const UnquotedUsage u = UnquoteUsage(flag);
  if (!u.name.empty()) b += " " + u.name;
  // A one-letter switch keeps its help on the same line; four blanks before the tab align for
  // both 4- and 8-column tab stops.
  b += b.size() <= 4 ? "\t" : "\n    \t";
  for (const char c : u.usage) {
    b += c;
    if (c == '\n') b += "    \t";
  }
  // Texts are compared, not values: a switch whose default is "false" equals ZeroString and gets
  // no suffix, one with "true" does.
  if (flag.def_value != flag.value->ZeroString()) {
    b += " (default ";
    b += flag.value->QuotesDefault() ? core::Quote(flag.def_value) : flag.def_value;
    b += ")";
  }
  b += "\n";
  return b;
}

std::string FormatFlagListing(const FlagSet& set) {
  std::string out;
  set.VisitAll([&](const Flag& f) { out += FormatFlagEntry(f); });
  return out;
}

}  // namespace zelk::flag
