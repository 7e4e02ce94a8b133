// A set of single-dash flags parsed as Go's flag package parses them with ContinueOnError.
//
// Arguments are read in order until one is not a flag:
//   -name  --name                 a switch set to true (a switch never takes the next argument,
//                                 so "-b false" leaves "false" as the first remaining argument)
//   -name=value  --name=value     any flag; "-b=false" for a switch
//   -name value  --name value     a flag that is not a switch
//   --                            ends the flags and is dropped
//   "-" alone, or anything not beginning with "-"   ends the flags and is kept
// A failure prints its message and a line feed to the output, runs the usage function and is
// returned: "flag provided but not defined: -x", "bad flag syntax: ---x", "flag needs an
// argument: -n", "invalid value \"abc\" for flag -n: parse error", "invalid boolean value \"x\"
// for -b: parse error". "-h", "-help" and "--help" (with or without "=value") run the usage
// function and return the kHelp error, unless a flag of that name is defined.
//
// A flag marked secret (MarkSecret: a key, a token) never has its value in a message: where Go
// quotes the value, the message says "<withheld>" ("invalid boolean value <withheld> for
// -key-stdin: parse error", "bad flag syntax: ---key=<withheld>"), and a value's own error
// that repeats the value is replaced by "parse error". The identities stay Go's.
//
// The set owns its Values; the typed definitions write through to variables the caller owns,
// which must outlive the set. Defining a name twice is a caller bug (checked).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/flag/errors.h"
#include "platform/flag/value.h"

namespace zelk::flag {

struct Flag {
  std::string name;
  std::string usage;
  std::unique_ptr<Value> value;
  // The value's text at definition.
  std::string def_value;
  // Its value is a secret that no message shows (FlagSet::MarkSecret).
  bool secret = false;
};

// Receives output bytes (errors and the usage listing).
using Writer = std::function<void(std::string_view)>;

class FlagSet {
 public:
  // `name` appears in the default usage function's first line, "Usage of <name>:".
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }
  // Where errors and the usage listing go; standard error until set.
  void SetOutput(Writer output) { output_ = std::move(output); }
  void Write(std::string_view bytes) const;
  // Replaces the default usage function ("Usage of <name>:" or "Usage:", then PrintDefaults).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void Usage() const;

  // Each sets *p to the default and defines the flag over p.
  void StringVar(std::string* p, std::string_view name, std::string_view value,
                 std::string_view usage);
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  // Go's int, 64 bits wide here: the same as Int64Var.
  void IntVar(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void Uint64Var(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage);
  void DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                   std::chrono::nanoseconds value, std::string_view usage);
  // A flag over a value of the caller's type; its default text is value->String() now.
  void Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  // Marks a defined flag as bearing a secret (a caller bug when no such flag is defined).
  void MarkSecret(std::string_view name);

  // Parses the arguments (without the program name). Parsed() turns true even on failure.
  core::Status Parse(std::span<const std::string> arguments);
  bool Parsed() const { return parsed_; }
  // The arguments left after the flags.
  std::span<const std::string> Args() const {
    return std::span<const std::string>(args_).subspan(next_);
  }

  // The flag of that name, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Sets a defined flag as the command line would; "no such flag -<name>" otherwise.
  core::Status Set(std::string_view name, std::string_view value);
  // Whether the command line (or Set) has set the flag.
  bool IsSet(std::string_view name) const;
  // Every flag, or only those set, in ascending byte order of their names.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // The listing of every flag in Go's format (see usage_listing.h), written to the output.
  void PrintDefaults() const;

 private:
  // One step of Parse: true when a flag was consumed; false with success at the end of the
  // flags.
  core::Result<bool> ParseOne();
  // Prints the error's text and a line feed, runs the usage function, gives the error back.
  core::Error Failf(core::Error e) const;
  // The failure to set `flag` to `value` (kInvalidValue or kInvalidBoolValue), with the
  // value withheld when the flag is secret.
  core::Error InvalidValue(FlagReason reason, const Flag& flag, std::string_view value,
                           const core::Error& cause) const;
  // Whether an argument that failed the syntax check names a secret flag before its "=".
  bool NamesSecret(std::string_view arg) const;

  std::string name_;
  Writer output_;
  std::function<void()> usage_;
  // Ordered by name, which is also the listing's order.
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, const Flag*, std::less<>> actual_;
  // The arguments of the last Parse; those from next_ on are not consumed yet.
  std::vector<std::string> args_;
  size_t next_ = 0;
  bool parsed_ = false;
};

}  // namespace zelk::flag
