// The compact text form of a message (String()): fields in declaration order, as the JSON
// forms; only the binary form follows field numbers.
#include <map>
#include <string>

#include "platform/proto/gen/emitters.h"

namespace zelk::protogen {
namespace {

// The call that appends one value `x` of the field.
std::string AppendCall(const Field& f, const std::string& x) {
  // The printed name is the schema's, not the C++ member's: a field size held in Size_ still
  // prints as size.
  const std::string name = "\"" + f.desc->name() + "\"";
  switch (f.kind) {
    case Kind::kBool:
      return "::zelk::proto::text::AppendBoolField(out, " + name + ", " + x + ");";
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kSint32:
    case Kind::kSint64:
    case Kind::kSfixed32:
    case Kind::kSfixed64:
      return "::zelk::proto::text::AppendSignedField(out, " + name + ", " + x + ");";
    // An enum goes through the signed helper as its number, so a value without a name in the
    // schema prints like the others.
    case Kind::kEnum:
      return "::zelk::proto::text::AppendSignedField(out, " + name + ", static_cast<int32_t>(" + x +
             "));";
    case Kind::kFloat:
    case Kind::kDouble:
      return "::zelk::proto::text::AppendDoubleField(out, " + name + ", " + x + ");";
    case Kind::kString:
      return "::zelk::proto::text::AppendStringField(out, " + name + ", " + x + ");";
    case Kind::kBytes:
      return "::zelk::proto::text::AppendBytesField(out, " + name + ", " + x + ");";
    case Kind::kBigInt:
      return "::zelk::proto::text::AppendBigIntField(out, " + name + ", " + x + ");";
    case Kind::kMessage:
      return "::zelk::proto::text::AppendMessageField(out, " + name + ", " + x + ".String());";
    // The unsigned kinds end up here: uint32, uint64, fixed32 and fixed64.
    default:
      return "::zelk::proto::text::AppendField(out, " + name + ", " + x + ");";
  }
}

}  // namespace

void EmitString(Printer& p, const MessageInfo& m) {
  p.Print("std::string $name$::String() const {\n", "name", m.class_name);
  p.Indent();
  p.Print("std::string out;\n");
  for (const Field& f : m.fields) {
    std::map<std::string, std::string> v{{"m", f.member}};
    // The generated loop tests no element, so a zero inside a sequence is still written, while an
    // empty sequence writes nothing.
    if (f.repeated) {
      v["call"] = f.kind == Kind::kBigInt
                      ? "::zelk::proto::text::AppendBigIntField(out, \"" + f.desc->name() +
                            "\", ::zelk::proto::BigIntField(e));"
                      : AppendCall(f, "e");
      p.Print(v, "for (const auto& e : $m$) $call$\n");
    } else if (f.kind == Kind::kMessage && f.nullable) {
      // The parentheses are needed because AppendCall adds .String() after the expression, and the
      // member access would otherwise bind before the star.
      v["call"] = AppendCall(f, "(*" + f.member + ")");
      p.Print(v, "if ($m$) $call$\n");
    } else if (f.kind == Kind::kMessage || f.kind == Kind::kBigInt) {
      // Embedded messages and single big integers get no condition, so they are written even when
      // they hold their default.
      v["call"] = AppendCall(f, f.member);
      p.Print(v, "$call$\n");
    } else {
      v["call"] = AppendCall(f, f.member);
      switch (f.kind) {
        case Kind::kBool:
          v["cond"] = f.member;
          break;
        case Kind::kEnum:
          v["cond"] = "static_cast<int32_t>(" + f.member + ") != 0";
          break;
        case Kind::kString:
        case Kind::kBytes:
          v["cond"] = "!" + f.member + ".empty()";
          break;
        // The remaining kinds are numbers. For float and double this comparison leaves out
        // negative zero as well, since -0.0 equals 0, but writes NaN.
        default:
          v["cond"] = f.member + " != 0";
      }
      p.Print(v, "if ($cond$) $call$\n");
    }
  }
  p.Print("return out;\n");
  p.Outdent();
  p.Print("}\n\n");
}

}  // namespace zelk::protogen
