// The shared reader of JSON fields: Go's filling of a struct (absent and null leave a field,
// the wrong kind fails), both key matchings, and both error texts.
#include "platform/core/go_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelk::core {
namespace {

using Json = nlohmann::ordered_json;

// Reads one field of {"<key>": <value>} and gives its outcome as text: the value read, or
// "error: <text>".
using Reader = std::function<std::string(const GoFields&)>;

// Binds a getter and a key into a Reader, so that getters with different output types fit one
// table column. The lambda holds key as a bare pointer, so the characters must outlive it; the
// table passes string literals.
template <typename T>
Reader Read(Status (GoFields::*read)(std::string_view, T&) const, const char* key) {
  return [read, key](const GoFields& f) -> std::string {
    // Value-initialised, so a getter that leaves its target alone shows as an empty text, 0 or
    // false. The rows for absent and null fields rely on this.
    T out{};
    if (auto st = (f.*read)(key, out); !st) return "error: " + st.error().Text();
    // The branches must be chosen at compile time, since std::to_string takes neither a string nor
    // a vector. A bool would compile there but print as 1 or 0.
    if constexpr (std::is_same_v<T, std::string>) {
      return out;
    } else if constexpr (std::is_same_v<T, bool>) {
      return out ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      std::string all;
      // The brackets keep empty items visible: ["a",null,"b"] reads as [a][][b], which shows that
      // a null item still takes its place in the list.
      for (const auto& s : out) all += "[" + s + "]";
      return all;
    } else {
      return std::to_string(out);
    }
  };
}

TEST(GoFields, ReadsAsGoFillsAStruct) {
  struct Case {
    const char* name;
    const char* doc;
    GoFieldsOptions options;
    Reader read;
    std::string want;
  };
  // The default options match keys in any letter case and the last match wins, so
  // {"Name":"a","NAME":"b"} gives "b" for "name".
  const GoFieldsOptions go{};
  // With exact matching only the key spelled "name" counts, even when "NAME" comes after it.
  const GoFieldsOptions exact{.match = KeyMatch::kExact};
  // This form of error names the key and the expected kind, without the struct or the value found.
  const GoFieldsOptions short_texts{.errors = FieldErrors::kFieldKind};
  // The integer rows stand on or just past a type's edge: 2147483648 is one above the int32
  // maximum and 4294967296 is 2^32, one above that of uint32. A number that does not fit is quoted
  // in the error, while a value of the wrong kind is named by its kind alone. The key in the error
  // is the one asked for, not the spelling in the document.
  const std::vector<Case> cases = {
      {"text", R"({"name":"a"})", go, Read(&GoFields::Text, "name"), "a"},
      {"absent leaves the field", R"({})", go, Read(&GoFields::Text, "name"), ""},
      {"null leaves the field", R"({"n":null})", go, Read(&GoFields::Int64, "n"), "0"},
      {"any letter case, the last match wins", R"({"Name":"a","NAME":"b","x":1})", go,
       Read(&GoFields::Text, "name"), "b"},
      {"exact keys only", R"({"Name":"a","name":"b","NAME":"c"})", exact,
       Read(&GoFields::Text, "name"), "b"},
      {"exact keys miss another case", R"({"Name":"a"})", exact, Read(&GoFields::Text, "name"),
       ""},
      {"bool", R"({"ok":true})", go, Read<bool>(&GoFields::Bool, "ok"), "true"},
      {"int32 bounds", R"({"n":-2147483648})", go, Read(&GoFields::Int32, "n"), "-2147483648"},
      {"int32 out of range", R"({"n":2147483648})", go, Read(&GoFields::Int32, "n"),
       "error: json: cannot unmarshal number 2147483648 into Go struct field R.n of type int32"},
      {"fraction", R"({"n":1.5})", go, Read(&GoFields::Int64, "n"),
       "error: json: cannot unmarshal number 1.5 into Go struct field R.n of type int64"},
      {"negative unsigned", R"({"n":-1})", go, Read(&GoFields::Uint64, "n"),
       "error: json: cannot unmarshal number -1 into Go struct field R.n of type uint64"},
      {"uint64 top", R"({"n":18446744073709551615})", go, Read(&GoFields::Uint64, "n"),
       "18446744073709551615"},
      {"uint32 out of range", R"({"n":4294967296})", go, Read(&GoFields::Uint32, "n"),
       "error: json: cannot unmarshal number 4294967296 into Go struct field R.n of type uint32"},
      {"string into an integer", R"({"n":"1"})", go, Read(&GoFields::Int64, "n"),
       "error: json: cannot unmarshal string into Go struct field R.n of type int64"},
      {"number into a text", R"({"name":7})", go, Read(&GoFields::Text, "name"),
       "error: json: cannot unmarshal number into Go struct field R.name of type string"},
      {"the error names the key asked for", R"({"NAME":7})", go, Read(&GoFields::Text, "name"),
       "error: json: cannot unmarshal number into Go struct field R.name of type string"},
      {"text list with a null item", R"({"l":["a",null,"b"]})", go,
       Read(&GoFields::TextList, "l"), "[a][][b]"},
      {"text list item of another kind", R"({"l":["a",1]})", go, Read(&GoFields::TextList, "l"),
       "error: json: cannot unmarshal number into Go struct field R.l of type string"},
      {"text list that is not a list", R"({"l":{}})", go, Read(&GoFields::TextList, "l"),
       "error: json: cannot unmarshal object into Go struct field R.l of type []string"},
      {"short text", R"({"code":"x"})", short_texts, Read(&GoFields::Uint32, "code"),
       "error: json: field \"code\" is not a 32-bit unsigned integer"},
      {"short text of a 64-bit integer", R"({"id":1.5})", short_texts,
       Read(&GoFields::Int64, "id"), "error: json: field \"id\" is not a 64-bit integer"},
      {"short text of a text", R"({"log":[]})", short_texts, Read(&GoFields::Text, "log"),
       "error: json: field \"log\" is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json doc = Json::parse(c.doc);
    // "R" stands for the struct name that the long error texts put before the field, as in R.n.
    EXPECT_EQ(c.read(GoFields(doc, "R", c.options)), c.want);
  }
}

// Object has three outcomes: a pointer to the nested record, a null pointer for a JSON null, and
// an error for another kind. Callers need both checks, first for the error and then for the null
// pointer.
TEST(GoFields, NestedRecordsAndWholeDocuments) {
  const Json doc = Json::parse(R"({"a":{"x":1},"b":null,"c":[1]})");
  const GoFields f(doc, "R");
  // The second argument is the type name to print should the value not be an object.
  auto a = f.Object("a", "pkg.A");
  ASSERT_TRUE(a.has_value());
  ASSERT_NE(*a, nullptr);
  // The first star unwraps the result, the second follows the pointer to the nested value.
  EXPECT_EQ((**a)["x"], 1);
  auto b = f.Object("b", "pkg.A");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, nullptr);
  auto c = f.Object("c", "pkg.A");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "json: cannot unmarshal array into Go struct field R.c of type pkg.A");
  // The struct name can be empty here, as the short text does not contain it.
  const GoFields short_texts(doc, "", {.errors = FieldErrors::kFieldKind});
  EXPECT_EQ(short_texts.Object("c", "object").error().Text(), "json: field \"c\" is not an object");

  // A mismatch of the whole document has no field to name, so the text says "Go value" in place of
  // "Go struct field".
  EXPECT_EQ(GoValueMismatch(Json::parse("[1]"), "pkg.R").Text(),
            "json: cannot unmarshal array into Go value of type pkg.R");
  // The record also finds keys in any letter case: "id" reads "Id" and "ON" reads "on".
  auto rec = GoRecord::Parse(R"({"Id":"7","on":false})", "pkg.R");
  ASSERT_TRUE(rec.has_value());
  std::string id;
  // The optional tells a false that was read from a field that was left alone, which a plain bool
  // could not.
  std::optional<bool> on;
  EXPECT_TRUE(rec->String("id", id).has_value());
  EXPECT_TRUE(rec->Bool("ON", on).has_value());
  EXPECT_EQ(id, "7");
  EXPECT_EQ(on, std::optional<bool>(false));
  const GoRecord copy = *rec;  // a copy reads its own document
  EXPECT_NE(copy.Find("id"), nullptr);
  // A null in place of the whole document is accepted, as it is for a single field, while a number
  // is refused.
  EXPECT_TRUE(GoRecord::Parse("null", "pkg.R").has_value());
  EXPECT_EQ(GoRecord::Parse("7", "pkg.R").error().Text(),
            "json: cannot unmarshal number into Go value of type pkg.R");
}

}  // namespace
}  // namespace zelk::core
