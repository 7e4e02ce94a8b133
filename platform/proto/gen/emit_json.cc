// The JSON writer and reader of a message (see platform/proto/json.h for the two forms).
#include <map>
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

using Vars = std::map<std::string, std::string>;

// The Json value of one element `x`.
std::string JsonValue(const Field& f, const std::string& x) {
  // The style is passed only where the printed form may depend on it; a nested message hands it on
  // to its own fields through ToJson.
  switch (f.kind) {
    case Kind::kInt64: case Kind::kSint64: case Kind::kSfixed64:
      return "::zelk::proto::JsonInt64(" + x + ", style)";
    case Kind::kUint64: case Kind::kFixed64:
      return "::zelk::proto::JsonUint64(" + x + ", style)";
    case Kind::kFloat: return "::zelk::proto::JsonFloat(" + x + ")";
    case Kind::kDouble: return "::zelk::proto::JsonDouble(" + x + ")";
    case Kind::kBytes: return "::zelk::proto::JsonBytes(" + x + ")";
    case Kind::kBigInt: return "::zelk::proto::JsonBigInt(" + x + ")";
    case Kind::kEnum:
      // The number goes along with the name because the name is empty for a value the schema does
      // not name.
      return "::zelk::proto::JsonEnum(static_cast<int32_t>(" + x + "), " +
             QualifiedEnumName(f.desc->enum_type()) + "_Name(" + x + "), style)";
    case Kind::kMessage: return x + ".ToJson(style)";
    default: return "::zelk::proto::Json(" + x + ")";
  }
}

// The condition under which a singular scalar, enum, string or bytes field is written. For a
// floating-point field, negative zero compares equal to 0 and is left out, while NaN compares
// unequal and is written.
std::string NotZero(const Field& f) {
  switch (f.kind) {
    case Kind::kBool: return f.member;
    case Kind::kEnum: return "static_cast<int32_t>(" + f.member + ") != 0";
    case Kind::kString: case Kind::kBytes: return "!" + f.member + ".empty()";
    default: return f.member + " != 0";
  }
}

// The statement that reads Json `v` into the lvalue `target`.
std::string ReadInto(const Field& f, const std::string& target) {
  // The schema name is passed even when the input used the lowerCamel key.
  const std::string name = "\"" + f.desc->name() + "\"";
  // The printed statement reads a variable called v, so the code around it must have the Json
  // value in scope under that name.
  auto call = [&](const std::string& fn) {
    return "RETURN_IF_ERROR(::zelk::proto::" + fn + "(v, " + name + ", " + target + "));";
  };
  switch (f.kind) {
    case Kind::kInt32: case Kind::kSint32: case Kind::kSfixed32: return call("ReadJsonInt32");
    case Kind::kUint32: case Kind::kFixed32: return call("ReadJsonUint32");
    case Kind::kInt64: case Kind::kSint64: case Kind::kSfixed64: return call("ReadJsonInt64");
    case Kind::kUint64: case Kind::kFixed64: return call("ReadJsonUint64");
    case Kind::kBool: return call("ReadJsonBool");
    case Kind::kFloat: return call("ReadJsonFloat");
    case Kind::kDouble: return call("ReadJsonDouble");
    case Kind::kString: return call("ReadJsonString");
    case Kind::kBytes: return call("ReadJsonBytes");
    case Kind::kBigInt: return call("ReadJsonBigInt");
    case Kind::kEnum: {
      const std::string e = QualifiedEnumName(f.desc->enum_type());
      // The outer braces keep n local to the field. It starts from the target's present value, and
      // the target is assigned only after the read succeeds, so an error leaves it unchanged.
      return "{\n  int32_t n = static_cast<int32_t>(" + target +
             ");\n  RETURN_IF_ERROR(::zelk::proto::ReadJsonEnum(v, " + name + ", +[](std::string_view s) -> std::optional<int32_t> {\n    auto e = " +
             e + "_Value(s);\n    if (!e) return std::nullopt;\n    return static_cast<int32_t>(*e);\n  }, n));\n  " +
             target + " = static_cast<" + e + ">(n);\n}";
    }
    case Kind::kMessage: return "RETURN_IF_ERROR(" + target + ".FromJson(v));";
  }
  return "";
}

}  // namespace

void EmitJson(Printer& p, const MessageInfo& m) {
  p.Print(R"(::zelk::proto::Json $name$::ToJson(::zelk::proto::JsonStyle style) const {
  ::zelk::proto::Json j = ::zelk::proto::Json::object();
  (void)style;  // not every record has a field whose form depends on it
)",
          "name", m.class_name);
  p.Indent();
  for (const Field& f : m.fields) {
    Vars v{{"key", f.desc->name()}, {"m", f.member}};
    if (f.repeated) {
      v["value"] = JsonValue(f, "e");
      p.Print(v, R"(if (!$m$.empty()) {
  ::zelk::proto::Json a = ::zelk::proto::Json::array();
  for (const auto& e : $m$) a.push_back($value$);
  j["$key$"] = std::move(a);
}
)");
      // A sequence of records held by value is always written in the plain form: null when
      // empty, as Go writes an empty slice.
      if (f.by_value_sequence) {
        // This continues the if statement printed just above, so nothing may be printed between
        // the two. An empty sequence gives a null under the key in the plain style and no key in
        // another style.
        p.Print(v, R"(else if (style == ::zelk::proto::JsonStyle::kPlain) {
  j["$key$"] = nullptr;
}
)");
      }
    } else if (f.kind == Kind::kMessage) {
      // The parentheses are needed because the member access in .ToJson binds tighter than the
      // dereference.
      v["value"] = JsonValue(f, f.nullable ? "(*" + f.member + ")" : f.member);
      // An absent nullable message gets no key, while a message held by value is written even when
      // its fields are all empty.
      p.Print(v, f.nullable ? "if ($m$) j[\"$key$\"] = $value$;\n" : "j[\"$key$\"] = $value$;\n");
    } else if (f.kind == Kind::kBigInt) {
      // There is no zero check: a big integer of zero still gets its key, just as the binary
      // encoder writes it always.
      v["value"] = JsonValue(f, f.member);
      p.Print(v, "j[\"$key$\"] = $value$;\n");
    } else {
      v["value"] = JsonValue(f, f.member);
      v["cond"] = NotZero(f);
      p.Print(v, "if ($cond$) j[\"$key$\"] = $value$;\n");
    }
  }
  p.Print("return j;\n");
  p.Outdent();
  // FromJson merges into the object and does not reset it: a null input succeeds without touching
  // a field, and a field whose key is absent keeps its value. After an error, fields read earlier
  // in the loop stay changed.
  p.Print(R"(}

::zelk::core::Status $name$::FromJson(const ::zelk::proto::Json& j) {
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(::zelk::proto::JsonNotObject(kFullName));
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
)",
          "name", m.class_name);
  p.Indent();
  p.Indent();
  // A message without fields refuses every key and never looks at a value.
  if (!m.fields.empty()) p.Print("const ::zelk::proto::Json& v = it.value();\n");
  for (const Field& f : m.fields) {
    Vars v{{"key", f.desc->name()}, {"camel", f.desc->json_name()}, {"m", f.member}};
    p.Print(v, f.desc->json_name() == f.desc->name() ? "if (key == \"$key$\") {\n"
                                                      : "if (key == \"$key$\" || key == \"$camel$\") {\n");
    p.Indent();
    // Without this skip, the winner between "foo_bar" and "fooBar" would depend on which key the
    // iteration reaches last.
    if (f.desc->json_name() != f.desc->name()) {
      // Given under both names, the lowerCamel name wins.
      p.Print(v, "if (key == \"$key$\" && j.contains(\"$camel$\")) continue;\n");
    }
    if (f.repeated) {
      v["elem"] = f.elem_type;
      // Clearing first makes the input array replace the old elements. The lambda's parameter is
      // again called v, hiding the outer one, so the statement from ReadInto works unchanged on an
      // element. An error returns from the lambda before push_back, and the outer macro passes it
      // on.
      p.Print(v, R"($m$.clear();
RETURN_IF_ERROR(::zelk::proto::ReadJsonArray(v, "$key$", [&](const ::zelk::proto::Json& v) -> ::zelk::core::Status {
)");
      p.Indent();
      p.Print(v, "$elem$ e{};\n");
      // The text is itself treated as a printer template, so ReadInto must not return a dollar
      // sign, which would open a variable.
      p.Print(ReadInto(f, "e").c_str());
      p.Print(v, "\n$m$.push_back(std::move(e));\nreturn {};\n");
      p.Outdent();
      p.Print("}));\n");
    } else if (f.kind == Kind::kMessage && f.nullable) {
      // A null leaves the field as it was rather than clearing it; another value first creates the
      // message through Emplace and then fills it.
      p.Print(v, "if (!v.is_null()) RETURN_IF_ERROR($m$.Emplace().FromJson(v));\n");
    } else {
      p.Print(ReadInto(f, f.member).c_str());
      p.Print("\n");
    }
    p.Print("continue;\n");
    p.Outdent();
    p.Print("}\n");
  }
  // A branch that matched has already continued or returned, so this line is reached only by a key
  // that no field accepts.
  p.Print("return std::unexpected(::zelk::proto::UnknownJsonField(kFullName, key));\n");
  p.Outdent();
  p.Outdent();
  p.Print(R"(  }
  return {};
}

)");
}

}  // namespace zelk::protogen
