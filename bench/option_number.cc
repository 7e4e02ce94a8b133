#include "bench/option_number.h"

#include <cstdio>
#include <string>

#include "platform/core/parse_number.h"

namespace zelk::bench {

std::optional<uint64_t> OptionNumber(std::string_view program, std::string_view option,
                                     std::string_view text, uint64_t least, uint64_t most) {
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

}  // namespace zelk::bench
