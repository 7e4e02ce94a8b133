// What the Go vectors do not show: values written through to the caller's variables, Set and
// Lookup by name, the usage function being the caller's, and Parsed/IsSet bookkeeping.
#include "platform/flag/flag_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/flag/errors.h"
#include "platform/flag/tests/test_values.h"

namespace zelk::flag {
namespace {

using namespace std::chrono_literals;

// The starting values all differ from the defaults Define passes, so a definition that did not
// write its default would show.
struct Vars {
  std::string s = "unchanged";
  bool b = true;
  int64_t n = 7;
  uint64_t u = 7;
  std::chrono::nanoseconds d = 7ns;
};

void Define(FlagSet& set, Vars& v) {
  set.StringVar(&v.s, "s", "def", "text");
  set.BoolVar(&v.b, "b", false, "switch");
  set.IntVar(&v.n, "n", -2, "int");
  set.Uint64Var(&v.u, "u", 3, "uint");
  set.DurationVar(&v.d, "d", 90s, "duration");
}

TEST(FlagSet, DefinitionSetsDefaultsAndParseWritesThrough) {
  FlagSet set("t");
  Vars v;
  Define(set, v);
  EXPECT_EQ(v.s, "def");
  EXPECT_FALSE(v.b);
  EXPECT_EQ(v.n, -2);
  EXPECT_EQ(v.u, 3u);
  EXPECT_EQ(v.d, 90s);
  ASSERT_NE(set.Lookup("d"), nullptr);
  EXPECT_EQ(set.Lookup("d")->def_value, "1m30s");
  EXPECT_EQ(set.Lookup("missing"), nullptr);
  EXPECT_FALSE(set.Parsed());

  // Mixes the accepted forms: -n takes -0x10 as its value despite the dash, 0b101 is read as 5,
  // 1.5h as 90 minutes, and tail, having no dash, stops the parse and stays in Args.
  const std::vector<std::string> args = {"-s=x", "-b", "-n", "-0x10", "--u=0b101", "-d", "1.5h",
                                         "tail"};
  ASSERT_TRUE(set.Parse(args).has_value());
  EXPECT_TRUE(set.Parsed());
  EXPECT_EQ(v.s, "x");
  EXPECT_TRUE(v.b);
  EXPECT_EQ(v.n, -16);
  EXPECT_EQ(v.u, 5u);
  EXPECT_EQ(v.d, 90min);
  ASSERT_EQ(set.Args().size(), 1u);
  EXPECT_EQ(set.Args()[0], "tail");
  // The default text stays what it was at definition.
  EXPECT_EQ(set.Lookup("d")->def_value, "1m30s");
  EXPECT_EQ(set.Lookup("d")->value->String(), "1h30m0s");
  EXPECT_TRUE(set.IsSet("n"));
  EXPECT_FALSE(set.IsSet("missing"));
}

TEST(FlagSet, SetByName) {
  FlagSet set("t");
  Vars v;
  Define(set, v);
  // Set needs no earlier Parse, and a flag set this way counts for IsSet too.
  ASSERT_TRUE(set.Set("n", "42").has_value());
  EXPECT_EQ(v.n, 42);
  EXPECT_TRUE(set.IsSet("n"));

  auto missing = set.Set("nope", "1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "no such flag -nope");
  EXPECT_TRUE(missing.error().Is(KindOf(FlagReason::kNoSuchFlag)));

  // An unsigned flag does not accept a minus sign, so this is a parse error and not a range error,
  // and u stays out of the flags that were set.
  auto bad = set.Set("u", "-1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "parse error");
  EXPECT_FALSE(set.IsSet("u"));
  // About 1e20, beyond the int64_t maximum of roughly 9.2e18: the digits are valid but the number
  // does not fit.
  auto range = set.Set("n", "99999999999999999999");
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().Text(), "value out of range");
}

// In the five failures the error line comes before the usage. In the help case -b is consumed
// first, then -help writes the usage alone. For --=v, stripping two dashes leaves =v, which has no
// name, hence the syntax error.
TEST(FlagSet, CallerUsageRunsOnceAfterTheErrorLineAndOnHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string output;  // what reaches the output, the usage function writing "<usage>"
    FlagReason reason;
  };
  const std::vector<Case> cases = {
      {{"-nope"}, "flag provided but not defined: -nope\n<usage>", FlagReason::kNotDefined},
      {{"-n", "x"}, "invalid value \"x\" for flag -n: parse error\n<usage>",
       FlagReason::kInvalidValue},
      {{"-s"}, "flag needs an argument: -s\n<usage>", FlagReason::kNeedsArgument},
      {{"-b=2"}, "invalid boolean value \"2\" for -b: parse error\n<usage>",
       FlagReason::kInvalidBoolValue},
      {{"--=v"}, "bad flag syntax: --=v\n<usage>", FlagReason::kBadSyntax},
      {{"-b", "-help"}, "<usage>", FlagReason::kHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    FlagSet set("t");
    Vars v;
    Define(set, v);
    std::string out;
    int usage_runs = 0;
    set.SetOutput([&](std::string_view b) { out.append(b); });
    set.SetUsage([&] {
      ++usage_runs;
      // Writing through the set puts the marker in the same string as the error line, so their
      // order can be compared.
      set.Write("<usage>");
    });
    auto st = set.Parse(c.args);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(KindOf(c.reason)));
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(usage_runs, 1);
  }
}

// A value type whose refusal repeats what it was given, as a careless caller's type might.
class EchoingValue final : public Value {
 public:
  std::string String() const override { return ""; }
  // The error text contains the refused value, which makes InvalidValue swap the cause for "parse
  // error" when the flag is secret.
  core::Status Set(std::string_view text) override {
    return core::Fail("not a key: " + std::string(text));
  }
  std::string ZeroString() const override { return ""; }
};

// Covers the messages that would otherwise quote a value. With -sn the hexadecimal number is too
// long for 64 bits and gives a range error, while a leading x makes it no number at all. For -se
// the cause repeats the value and is replaced. The flags s and b are not marked, so their values
// appear in full.
TEST(FlagSet, SecretValuesNeverReachAMessage) {
  constexpr std::string_view kSecret = "0x20e2560150ed62af7e55ce796c94bca6a853840e83fe8fd1aee1";
  struct Case {
    std::vector<std::string> args;
    std::string output;  // the line the parser prints
    FlagReason reason;
  };
  const std::string key(kSecret);
  const std::vector<Case> cases = {
      {{"-sb=" + key}, "invalid boolean value <withheld> for -sb: parse error\n",
       FlagReason::kInvalidBoolValue},
      {{"--sb=" + key}, "invalid boolean value <withheld> for -sb: parse error\n",
       FlagReason::kInvalidBoolValue},
      // The parser's own cause says nothing of the value and stays.
      {{"-sn", key}, "invalid value <withheld> for flag -sn: value out of range\n",
       FlagReason::kInvalidValue},
      {{"-sn=x" + key}, "invalid value <withheld> for flag -sn: parse error\n",
       FlagReason::kInvalidValue},
      {{"-se", key}, "invalid value <withheld> for flag -se: parse error\n",
       FlagReason::kInvalidValue},
      {{"---ss=" + key}, "bad flag syntax: ---ss=<withheld>\n", FlagReason::kBadSyntax},
      {{"---sb=" + key}, "bad flag syntax: ---sb=<withheld>\n", FlagReason::kBadSyntax},
      {{"--=ss=" + key}, "bad flag syntax: --=ss=<withheld>\n", FlagReason::kBadSyntax},
      // The same mistakes on flags that are not secret keep Go's full text.
      {{"-b=" + key}, "invalid boolean value \"" + key + "\" for -b: parse error\n",
       FlagReason::kInvalidBoolValue},
      {{"---s=" + key}, "bad flag syntax: ---s=" + key + "\n", FlagReason::kBadSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    FlagSet set("t");
    Vars v;
    Define(set, v);
    std::string ss;
    bool sb = false;
    int64_t sn = 0;
    set.StringVar(&ss, "ss", "", "secret text");
    set.BoolVar(&sb, "sb", false, "secret switch");
    set.IntVar(&sn, "sn", 0, "secret number");
    set.Var(std::make_unique<EchoingValue>(), "se", "secret of a caller's type");
    // MarkSecret checks that the name is defined, so it has to follow the definitions.
    for (const char* name : {"ss", "sb", "sn", "se"}) set.MarkSecret(name);
    std::string out;
    set.SetOutput([&](std::string_view b) { out.append(b); });
    // An empty usage function keeps the flag listing out of the output, leaving just the error
    // line to compare.
    set.SetUsage([] {});
    auto st = set.Parse(c.args);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(KindOf(c.reason)));
    EXPECT_EQ(out, c.output);
    // The returned error must withhold the value as well, since a caller may print it again.
    EXPECT_EQ(st.error().Text() + "\n", c.output);
  }
}

TEST(FlagSet, DefaultUsageNamesTheSet) {
  // SetUsage is not called here, so the default usage runs; the empty name selects the heading
  // without a set name.
  for (const std::string name : {"", "prog"}) {
    SCOPED_TRACE(name);
    FlagSet set(name);
    bool b = false;
    set.BoolVar(&b, "x", false, "ex");
    std::string out;
    set.SetOutput([&](std::string_view bytes) { out.append(bytes); });
    set.Usage();
    // The one-letter flag is followed by a tab and its usage text, and a switch that defaults to
    // false shows no default.
    EXPECT_EQ(out, (name.empty() ? "Usage:\n" : "Usage of prog:\n") + std::string("  -x\tex\n"));
  }
}

TEST(FlagSet, ReparseStartsAfresh) {
  FlagSet set("t");
  Vars v;
  Define(set, v);
  ASSERT_TRUE(set.Parse(std::vector<std::string>{"a", "b"}).has_value());
  EXPECT_EQ(set.Args().size(), 2u);
  // The first parse stopped at "a" with next_ at 0, leaving both arguments. This one replaces them
  // and consumes -b, so nothing is left over.
  ASSERT_TRUE(set.Parse(std::vector<std::string>{"-b"}).has_value());
  EXPECT_TRUE(set.Args().empty());
}

}  // namespace
}  // namespace zelk::flag
