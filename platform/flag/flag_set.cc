/*
 * Keeps the defined flags in a name-ordered map and walks an argument list over them, handing each
 * flag's text to its Value. Parse copies the arguments and calls ParseOne until it reports the end
 * or fails; next_ is the shared cursor, and what it has not passed is what Args returns. A flag
 * enters actual_, the map of those that were set, only after its Value accepted the text. Parse
 * failures other than help go through Failf, which prints before returning, while Set returns its
 * error without printing. Flags must be defined before they are marked secret, set or parsed.
 */
#include "platform/flag/flag_set.h"

#include <cstdio>
#include <utility>

#include "platform/core/check.h"
#include "platform/core/status_macros.h"
#include "platform/flag/errors.h"
#include "platform/flag/usage_listing.h"
#include "platform/flag/values.h"

namespace zelk::flag {

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::Write(std::string_view bytes) const {
  if (output_) {
    output_(bytes);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  }
}

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  Write(name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n");
  PrintDefaults();
}

void FlagSet::PrintDefaults() const { Write(FormatFlagListing(*this)); }

void FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  ZELK_CHECK(value != nullptr);
  // Go panics on a redefinition, naming the flag; it is a bug of the defining code.
  ZELK_CHECK(!formal_.contains(name));
  // Read before value is moved into the Flag, and after the typed definitions have stored their
  // default in the variable, so this is the default's text.
  std::string def_value = value->String();
  Flag flag{std::string(name), std::string(usage), std::move(value), std::move(def_value)};
  formal_.emplace(std::string(name), std::move(flag));
}

void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view value,
                        std::string_view usage) {
  p->assign(value);
  Var(std::make_unique<StringValue>(p), name, usage);
}

void FlagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<BoolValue>(p), name, usage);
}

void FlagSet::Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<Int64Value>(p), name, usage);
}

void FlagSet::IntVar(int64_t* p, std::string_view name, int64_t value, std::string_view usage) {
  Int64Var(p, name, value, usage);
}

void FlagSet::Uint64Var(uint64_t* p, std::string_view name, uint64_t value,
                        std::string_view usage) {
  *p = value;
  Var(std::make_unique<Uint64Value>(p), name, usage);
}

void FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                          std::chrono::nanoseconds value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<DurationValue>(p), name, usage);
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  // Entries are never erased and a std::map does not move its nodes, so this pointer, like those
  // in actual_, holds for the set's lifetime.
  return it == formal_.end() ? nullptr : &it->second;
}

core::Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return core::Fail(FlagError(FlagReason::kNoSuchFlag, {name}));
  // The Value's own error is returned unwrapped, without the flag's name, and this call then does
  // not record the flag as set.
  RETURN_IF_ERROR(it->second.value->Set(value));
  actual_.insert_or_assign(std::string(name), &it->second);
  return {};
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.contains(name); }

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : actual_) fn(*flag);
}

void FlagSet::MarkSecret(std::string_view name) {
  auto it = formal_.find(name);
  ZELK_CHECK(it != formal_.end());
  it->second.secret = true;
}

core::Error FlagSet::InvalidValue(FlagReason reason, const Flag& flag, std::string_view value,
                                  const core::Error& cause) const {
  if (!flag.secret) return FlagError(reason, {value, flag.name, cause.Text()});
  // Go's text with the value's place taken by a marker; a cause that quotes the value (a
  // caller's Value type may) is replaced by the parser's own word.
  std::string why = cause.Text();
  // Every string contains the empty one, so without the first test an empty value would always
  // replace the cause.
  if (!value.empty() && why.find(value) != std::string::npos) {
    why = FlagError(FlagReason::kParseError).Text();
  }
  const std::string head = reason == FlagReason::kInvalidBoolValue
                               ? "invalid boolean value " + std::string(kWithheld) + " for -"
                               : "invalid value " + std::string(kWithheld) + " for flag -";
  // This text is built by hand, so a change to the two invalid-value formats in errors.cc must be
  // repeated above. The kind is still the reason's own, so Is matches as usual.
  return core::Error::OfKind(KindOf(reason), head + flag.name + ": " + why);
}

bool FlagSet::NamesSecret(std::string_view arg) const {
  // The dashes and stray "=" of a malformed argument ("---key=", "--=key=") come off first.
  const size_t start = arg.find_first_not_of("-=");
  if (start == std::string_view::npos) return false;
  const size_t eq = arg.find('=', start);
  if (eq == std::string_view::npos) return false;
  const Flag* flag = Lookup(arg.substr(start, eq - start));
  return flag != nullptr && flag->secret;
}

core::Error FlagSet::Failf(core::Error e) const {
  Write(e.Text() + "\n");
  Usage();
  return e;
}

core::Status FlagSet::Parse(std::span<const std::string> arguments) {
  parsed_ = true;
  args_.assign(arguments.begin(), arguments.end());
  next_ = 0;
  for (;;) {
    ASSIGN_OR_RETURN(const bool seen, ParseOne());
    if (!seen) return {};
  }
}

core::Result<bool> FlagSet::ParseOne() {
  if (next_ == args_.size()) return false;
  const std::string& s = args_[next_];
  // The length test lets a lone dash or an empty argument end the flags unconsumed, and makes
  // reading s[1] below valid.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      ++next_;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Both returns in this branch come before next_ moves, so Args still starts with the malformed
  // argument.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    if (NamesSecret(s)) {
      // Keeps everything through the first equals sign after the name: ---ss=abc is shown as
      // ---ss=<withheld>.
      const std::string shown = s.substr(0, s.find('=', s.find_first_not_of("-=")) + 1) +
                                std::string(kWithheld);
      return core::Fail(Failf(FlagError(FlagReason::kBadSyntax, {shown})));
    }
    return core::Fail(Failf(FlagError(FlagReason::kBadSyntax, {s})));
  }
  ++next_;
  bool has_value = false;
  std::string value;
  // The name runs up to the first "=" after its first byte.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    // Only the first equals sign splits, so -s=a=b gives s the value a=b. The value is copied out
    // before resize cuts it off.
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      // Help does not go through Failf, so the usage is written with no error line before it.
      Usage();
      return core::Fail(FlagError(FlagReason::kHelp));
    }
    return core::Fail(Failf(FlagError(FlagReason::kNotDefined, {name})));
  }
  Flag& flag = it->second;
  if (flag.value->IsBoolFlag()) {
    if (has_value) {
      if (auto st = flag.value->Set(value); !st) {
        return core::Fail(
            Failf(InvalidValue(FlagReason::kInvalidBoolValue, flag, value, st.error())));
      }
    } else if (auto st = flag.value->Set("true"); !st) {
      // The refused text is the parser's own "true", not something from the command line, so this
      // does not go through InvalidValue.
      return core::Fail(
          Failf(FlagError(FlagReason::kInvalidBoolFlag, {name, st.error().Text()})));
    }
  } else {
    if (!has_value && next_ < args_.size()) {
      has_value = true;
      // The next argument is taken whatever it looks like, even with a leading dash: -n -0x10 sets
      // n to -16.
      value = args_[next_++];
    }
    if (!has_value) return core::Fail(Failf(FlagError(FlagReason::kNeedsArgument, {name})));
    if (auto st = flag.value->Set(value); !st) {
      return core::Fail(Failf(InvalidValue(FlagReason::kInvalidValue, flag, value, st.error())));
    }
  }
  // Reached only after the Value accepted the text; a repeated flag overwrites its entry with the
  // same pointer.
  actual_.insert_or_assign(name, &flag);
  return true;
}

}  // namespace zelk::flag
