/*
 * Takes a benchmark's command line in pairs of name and value and stores each number as soon as it
 * is read. The first bad argument ends the run through the list, and options before it keep their
 * new values.
 */
#include "bench/option_number.h"

#include <cstdio>
#include <string>

#include "platform/core/parse_number.h"

namespace zelk::bench {

std::optional<uint64_t> OptionNumber(std::string_view program, std::string_view option,
                                     std::string_view text, uint64_t least, uint64_t most) {
  // Copied because %s needs a terminating null, which a string_view does not promise.
  const std::string who(program), name(option), given(text);
  auto v = core::ParseUint(text, 10, 64);
  if (!v) {
    std::fprintf(stderr, "%s: %s: %s\n", who.c_str(), name.c_str(), v.error().Text().c_str());
    return std::nullopt;
  }
  if (*v < least || *v > most) {
    std::fprintf(stderr, "%s: %s %s: must be %llu to %llu\n", who.c_str(), name.c_str(),
                 given.c_str(), static_cast<unsigned long long>(least),
                 static_cast<unsigned long long>(most));
    return std::nullopt;
  }
  return *v;
}

bool ParseNumberOptions(std::string_view program, int argc, char** argv,
                        std::span<const NumberOption> options, uint64_t most) {
  const std::string who(program);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const NumberOption* option = nullptr;
    for (const NumberOption& o : options) {
      // With no break here, the later of two entries with the same name wins.
      if (o.name == a) option = &o;
    }
    if (option == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, "%s: bad argument %s\n", who.c_str(), argv[i]);
      return false;
    }
    // ++i steps onto the value, so the loop's own ++i lands on the next name. The least is 1, so a
    // value of 0 is refused.
    auto v = OptionNumber(program, a, argv[++i], 1, most);
    if (!v) return false;
    option->set(*v);
  }
  return true;
}

}  // namespace zelk::bench
