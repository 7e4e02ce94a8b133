// The parser and the usage listing against Go's flag package: testing/vectors/flag/flag.json
// holds flag sets, argument lists and what Go printed and returned for them (written by Go
// itself; see gen.go there for how to refresh them). The sets are built here from the file.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/flag/errors.h"
#include "platform/flag/flag_set.h"
#include "platform/flag/tests/test_values.h"
#include "platform/flag/usage_listing.h"
#include "testing/vectors/vector_file.h"

namespace zelk::flag {
namespace {

using nlohmann::json;

const json& LoadVectors() { return vectors::VectorFile("testing/vectors/flag/flag.json"); }

// A flag set named "test" built from a vector file's definitions, with the variables behind
// its typed flags and everything it writes collected in `output`.
struct BuiltSet {
  FlagSet set{"test"};
  std::string output;
  std::deque<std::string> strings;
  std::deque<bool> bools;
  std::deque<int64_t> ints;
  std::deque<uint64_t> uints;
  std::deque<std::chrono::nanoseconds> durations;

  explicit BuiltSet(const json& defs) {
    set.SetOutput([this](std::string_view b) { output.append(b); });
    for (const auto& d : defs) {
      const std::string type = d["type"], name = d["name"], usage = d["usage"];
      if (type == "bool") {
        set.BoolVar(&bools.emplace_back(), name, d["default"].get<bool>(), usage);
      } else if (type == "string") {
        set.StringVar(&strings.emplace_back(), name, d["default"].get<std::string>(), usage);
      } else if (type == "int") {
        set.IntVar(&ints.emplace_back(), name, d["default"].get<int64_t>(), usage);
      } else if (type == "int64") {
        set.Int64Var(&ints.emplace_back(), name, d["default"].get<int64_t>(), usage);
      } else if (type == "uint" || type == "uint64") {
        set.Uint64Var(&uints.emplace_back(), name, d["default"].get<uint64_t>(), usage);
      } else if (type == "duration") {
        set.DurationVar(&durations.emplace_back(), name,
                        std::chrono::nanoseconds(d["default"].get<int64_t>()), usage);
      } else if (type == "list") {
        std::vector<std::string> items;
        if (!d["default"].is_null()) items = d["default"].get<std::vector<std::string>>();
        set.Var(std::make_unique<testing::ListValue>(items), name, usage);
      } else if (type == "onoff") {
        set.Var(std::make_unique<testing::OnOffValue>(d["default"].get<bool>()), name, usage);
      } else {
        ADD_FAILURE() << "unknown flag type " << type;
      }
    }
  }
};

TEST(GoFlagVectors, UsageListingMatchesGoByteForByte) {
  const json v = LoadVectors();
  ASSERT_TRUE(v.contains("usage"));
  ASSERT_GE(v["usage"].size(), 4u);
  for (const auto& c : v["usage"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    BuiltSet built(v["flag_sets"][c["set"].get<std::string>()]);
    built.set.PrintDefaults();
    EXPECT_EQ(built.output, c["listing"].get<std::string>());
    EXPECT_EQ(FormatFlagListing(built.set), c["listing"].get<std::string>());
  }
}

TEST(GoFlagVectors, ParseMatchesGo) {
  const json v = LoadVectors();
  ASSERT_GE(v["parse"].size(), 60u);
  for (const auto& c : v["parse"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    BuiltSet built(v["flag_sets"][c["set"].get<std::string>()]);
    const auto args = c["args"].get<std::vector<std::string>>();
    const core::Status st = built.set.Parse(args);
    EXPECT_TRUE(built.set.Parsed());
    // The default usage prints "Usage of test:" and the listing, as Go's does.
    EXPECT_EQ(built.output, c["output"].get<std::string>());
    const std::string error = c["error"];
    if (!error.empty()) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), error);
      EXPECT_EQ(st.error().Is(HelpRequested()), c["help"].get<bool>());
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const auto remaining = c["remaining"].get<std::vector<std::string>>();
    EXPECT_EQ(std::vector<std::string>(built.set.Args().begin(), built.set.Args().end()),
              remaining);
    std::map<std::string, std::string> values;
    built.set.VisitAll([&](const Flag& f) { values[f.name] = f.value->String(); });
    EXPECT_EQ(values, (c["values"].get<std::map<std::string, std::string>>()));
    std::vector<std::string> visited;
    built.set.Visit([&](const Flag& f) { visited.push_back(f.name); });
    EXPECT_EQ(visited, c["visited"].get<std::vector<std::string>>());
  }
}

}  // namespace
}  // namespace zelk::flag
