// A benchmark's whole-number option, read as the core's ParseUint reads an unsigned decimal
// text, and held to the range the benchmark allows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace zelk::bench {

// The value of `text` given for `option` when it is a decimal number from `least` to `most`;
// otherwise none, with a line on standard error naming `program`, the option and why.
std::optional<uint64_t> OptionNumber(std::string_view program, std::string_view option,
                                     std::string_view text, uint64_t least, uint64_t most);

// A benchmark's whole-number option: its name ("--reads") and where its value goes.
struct NumberOption {
  NumberOption(std::string_view name, uint64_t* value)
      : name(name), set([value](uint64_t v) { *value = v; }) {}
  // For values up to INT_MAX (ParseNumberOptions' `most`).
  NumberOption(std::string_view name, int* value)
      : name(name), set([value](uint64_t v) { *value = static_cast<int>(v); }) {}
  std::string_view name;
  std::function<void(uint64_t)> set;
};

// Reads the arguments after argv[0] as options of `options`, each followed by its value from
// 1 to `most` (OptionNumber). False at the first that is not, with a line on standard error:
// "<program>: bad argument <arg>" for a name not among them or without its value, or
// OptionNumber's.
bool ParseNumberOptions(std::string_view program, int argc, char** argv,
                        std::span<const NumberOption> options, uint64_t most);

}  // namespace zelk::bench
