// Go's strconv.ParseInt/ParseUint/ParseBool and time.ParseDuration/Duration.String() against
// the reference outputs of testing/vectors/flag/flag.json (written by Go itself; see gen.go
// there for how to refresh them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/core/duration_text.h"
#include "platform/core/parse_number.h"
#include "testing/vectors/vector_file.h"

namespace zelk::core {
namespace {

const nlohmann::json& LoadVectors() {
  return vectors::VectorFile("testing/vectors/flag/flag.json");
}

// The value as Go's FormatInt/FormatUint/FormatBool writes it, or the error.
template <typename T>
Result<std::string> AsText(const Result<T>& r) {
  // Brings integer and bool results to one type, so that a single variable can hold the outcome of
  // any of the three parsers. The error passes through with its text and kind, which the caller
  // compares.
  if (!r) return Fail(r.error());
  if constexpr (std::is_same_v<T, bool>) {
    return std::string(*r ? "true" : "false");
  } else {
    return std::to_string(*r);
  }
}

// Texts on which we refuse what Go accepts: Go's running sum wraps past 2^64 to a small value.
const std::set<std::string> kSoundWhereGoWraps = {"9223372036854775808ns9223372036854775808ns"};

TEST(GoTextVectors, ParseDurationMatchesGo) {
  const nlohmann::json v = LoadVectors();
  // The const operator[] does not insert a missing key and requires it to exist, so its presence
  // is asserted before the size is read.
  ASSERT_TRUE(v.contains("durations"));
  // A lower bound on the rows keeps a cut or empty list from passing merely because the loop has
  // little to do.
  ASSERT_GT(v["durations"].size(), 40u);
  for (const auto& c : v["durations"]) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    auto got = ParseDuration(text);
    // Each half of this text is 2^63 ns and their sum is 2^64, which is 0 in 64 bits. The row's
    // own expectation is Go's wrapped result, so it is skipped after the refusal is checked.
    if (kSoundWhereGoWraps.contains(text)) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "time: invalid duration \"" + text + "\"");
      continue;
    }
    const std::string error = c["error"];
    // An empty error in a row means that the text must parse.
    if (error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->count(), c["nanos"].get<int64_t>());
      // Prints the parsed value again, so a row covers both directions. The text may differ from
      // the input, since formatting picks its own units.
      EXPECT_EQ(FormatDuration(*got), c["string"].get<std::string>());
    } else {
      ASSERT_FALSE(got.has_value()) << got->count();
      EXPECT_EQ(got.error().Text(), error);
    }
  }
}

TEST(GoTextVectors, DurationStringMatchesGo) {
  const nlohmann::json v = LoadVectors();
  ASSERT_GT(v["duration_strings"].size(), 10u);
  for (const auto& c : v["duration_strings"]) {
    const int64_t ns = c["nanos"];
    SCOPED_TRACE(ns);
    EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(ns)), c["string"].get<std::string>());
  }
}

TEST(GoTextVectors, ParseNumbersMatchGo) {
  const nlohmann::json v = LoadVectors();
  ASSERT_GT(v["numbers"].size(), 100u);
  for (const auto& c : v["numbers"]) {
    const std::string func = c["func"], text = c["text"], error = c["error"];
    const int bits = c["bits"];
    SCOPED_TRACE(func + " " + text + " " + std::to_string(bits));
    // Starts as a failure, so a row whose function name matches no branch fails with this text
    // instead of going unnoticed.
    Result<std::string> got = Fail("unknown function");
    if (func == "ParseInt") {
      // Base 0 takes the base from the prefix of the text, as in Go, where "0x1f" is 31. The bits
      // set the range that the value must fit.
      got = AsText(ParseInt(text, 0, bits));
    } else if (func == "ParseUint") {
      got = AsText(ParseUint(text, 0, bits));
    } else if (func == "ParseBool") {
      got = AsText(ParseBool(text));
    }
    if (error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c["value"].get<std::string>());
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), error);
      // The kind follows from the end of the expected message: out of range is kNumRange, and
      // every other error in the list must be kNumSyntax.
      EXPECT_TRUE(got.error().Is(error.ends_with("value out of range") ? kNumRange : kNumSyntax));
    }
  }
}

}  // namespace
}  // namespace zelk::core
