// The flag parser over arbitrary argument lists: the input is split at NUL bytes into
// arguments and parsed by a set with a flag of every built-in type. Parsing must end with
// success or an error, and on success the remaining arguments are a suffix of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/flag/flag_set.h"
#include "platform/flag/usage_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  zelk::flag::FlagSet set("fuzz");
  size_t written = 0;
  set.SetOutput([&](std::string_view b) { written += b.size(); });
  std::string s;
  bool b = false;
  int64_t n = 0;
  uint64_t u = 0;
  std::chrono::nanoseconds d{0};
  set.StringVar(&s, "s", "x", "a `text`");
  set.BoolVar(&b, "b", true, "a switch");
  set.Int64Var(&n, "n", -1, "an int");
  set.Uint64Var(&u, "u", 1, "a uint");
  set.DurationVar(&d, "d", std::chrono::seconds(60), "a duration");
  set.BoolVar(&b, "h", false, "h is a flag here");
  const zelk::core::Status st = set.Parse(args);
  if (st) {
    const auto rest = set.Args();
    if (rest.size() > args.size()) std::abort();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != args[args.size() - rest.size() + i]) std::abort();
    }
  }
  // Setting a flag by name from any argument text never fails other than with an error.
  for (const std::string& a : args) {
    for (const char* name : {"s", "b", "n", "u", "d", "none"}) {
      (void)set.Set(name, a);  // a refusal is an expected outcome here
    }
  }
  if (zelk::flag::FormatFlagListing(set).empty()) std::abort();
  return 0;
}
