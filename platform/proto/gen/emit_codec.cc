// The encoder, size function and decoder of a message.
#include <map>
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

using Vars = std::map<std::string, std::string>;

// The C code of a tag's bytes: "\x8a\x01".
std::string TagLiteral(const std::string& bytes) {
  // Every byte becomes a full two-digit escape. A hex escape takes in all hex digits that follow
  // it, so each one has to be ended by the next backslash or the closing quote.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, a byte such as 0x8a would be negative and index before kHex; as
    // unsigned it gives the digits 8 and a.
    const auto u = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out + "\"";
}

// A packed field is tagged with wire type 2 whatever its element's wire type is. `taglen` counts
// encoded bytes, not characters of the literal: field 17 with wire type 2 is 17 * 8 + 2 = 138,
// encoded as 8a 01, so it is 2.
Vars FieldVars(const Field& f) {
  const std::string tag = TagBytes(f.number, f.packed ? 2 : f.wire_type);
  Vars v;
  v["m"] = f.member;
  v["elem"] = f.elem_type;
  v["tag"] = TagLiteral(tag);
  v["taglen"] = std::to_string(tag.size());
  v["number"] = std::to_string(f.number);
  return v;
}

// A test that the value `x` of a non-repeated scalar field is not its zero value.
std::string NotZero(const Field& f, const std::string& x) {
  // The size function and the encoder both use this test; if they disagreed, the computed size
  // would not match the bytes written. An enum class does not compare with 0, hence its cast.
  switch (f.kind) {
    case Kind::kBool:
      return x;
    case Kind::kEnum:
      return "static_cast<int32_t>(" + x + ") != 0";
    case Kind::kString:
    case Kind::kBytes:
      return "!" + x + ".empty()";
    default:
      return x + " != 0";
  }
}

// Floats keep their bit pattern; a static_cast would convert the value and turn 1.5 into 1. For
// signed integers the cast wraps modulo 2^32, so -1 becomes 0xffffffff.
std::string Fixed32Bits(Kind kind, const std::string& x) {
  return kind == Kind::kFloat ? "std::bit_cast<uint32_t>(" + x + ")"
                              : "static_cast<uint32_t>(" + x + ")";
}

std::string Fixed64Bits(Kind kind, const std::string& x) {
  return kind == Kind::kDouble ? "std::bit_cast<uint64_t>(" + x + ")"
                               : "static_cast<uint64_t>(" + x + ")";
}

// The size of one scalar element's value (tag excluded).
std::string ScalarValueSize(const Field& f, const std::string& x) {
  // Whatever is neither varint nor fixed32 counts as 8 bytes, so length-delimited kinds must not
  // be passed in.
  if (IsVarintKind(f.kind)) return "::zelk::proto::VarintSize(" + VarintExpr(f.kind, x) + ")";
  if (IsFixed32Kind(f.kind)) return "4";
  return "8";
}

// Writes one scalar element's value in front of p.
std::string ScalarWrite(const Field& f, const std::string& x) {
  // Tests the kinds in the same order as ScalarValueSize, so each value takes the bytes counted
  // for it. The result is a single statement, which lets the packed writer use it as a loop body
  // without braces.
  if (IsVarintKind(f.kind)) {
    return "p = ::zelk::proto::WriteVarintBackward(" + VarintExpr(f.kind, x) + ", p);";
  }
  if (IsFixed32Kind(f.kind)) {
    return "p = ::zelk::proto::WriteFixed32Backward(" + Fixed32Bits(f.kind, x) + ", p);";
  }
  return "p = ::zelk::proto::WriteFixed64Backward(" + Fixed64Bits(f.kind, x) + ", p);";
}

// The size of one length-delimited element's payload.
std::string PayloadSize(const Field& f, const std::string& x, bool pointer) {
  // A repeated big integer is a plain BigInt, while a singular one is a BigIntField that can be
  // unset, so each has its own size function.
  switch (f.kind) {
    case Kind::kMessage:
      return x + (pointer ? "->" : ".") + "Size()";
    case Kind::kBigInt:
      return f.repeated ? "::zelk::core::DecimalLen(" + x + ")"
                        : "::zelk::proto::BigIntTextSize(" + x + ")";
    default:
      return x + ".size()";
  }
}

// Mirrors EmitFieldWrite branch by branch: a field skipped or counted here must be skipped or
// written there under the same condition.
void EmitFieldSize(Printer& p, const Field& f) {
  Vars v = FieldVars(f);
  if (f.repeated && f.packed) {
    // Varint elements differ in length and need a loop: the values 1, 300 and 2 take 1 + 2 + 1 = 4
    // bytes, so with a one-byte tag and a one-byte length the field adds 6. Fixed-width elements
    // need only a multiplication. An empty field adds nothing, not even a tag.
    v["size"] = ScalarValueSize(f, "e");
    if (IsVarintKind(f.kind)) {
      p.Print(v, R"(if (!$m$.empty()) {
  size_t l = 0;
  for (const auto& e : $m$) l += $size$;
  n += $taglen$ + ::zelk::proto::LengthDelimitedSize(l);
}
)");
    } else {
      p.Print(v,
              "if (!$m$.empty()) n += $taglen$ + ::zelk::proto::LengthDelimitedSize($m$.size() * "
              "$size$);\n");
    }
    return;
  }
  // Each element is sized as length-delimited, so a repeated scalar has to arrive with `packed`
  // set. Empty elements still count, since dropping one would shift those after it.
  if (f.repeated) {
    v["size"] = PayloadSize(f, "e", false);
    p.Print(
        v,
        "for (const auto& e : $m$) n += $taglen$ + ::zelk::proto::LengthDelimitedSize($size$);\n");
    return;
  }
  // An embedded message held by value is counted even when all its fields are zero, as a tag and a
  // length of 0. Only an absent nullable one is left out.
  if (f.kind == Kind::kMessage) {
    v["size"] = PayloadSize(f, f.member, f.nullable);
    p.Print(v, f.nullable ? "if ($m$) n += $taglen$ + ::zelk::proto::LengthDelimitedSize($size$);\n"
                          : "n += $taglen$ + ::zelk::proto::LengthDelimitedSize($size$);\n");
    return;
  }
  if (f.kind == Kind::kBigInt) {
    v["size"] = PayloadSize(f, f.member, false);
    p.Print(v, "n += $taglen$ + ::zelk::proto::LengthDelimitedSize($size$);\n");
    return;
  }
  v["cond"] = NotZero(f, f.member);
  v["size"] = IsLengthDelimitedKind(f.kind)
                  ? "::zelk::proto::LengthDelimitedSize(" + f.member + ".size())"
                  : ScalarValueSize(f, f.member);
  p.Print(v, "if ($cond$) n += $taglen$ + $size$;\n");
}

// Writes one length-delimited element `x` (a reference, or a pointer for nullable messages).
void EmitPayloadWrite(Printer& p, const Field& f, const std::string& x, bool pointer) {
  // Output grows toward lower addresses, so the payload goes first, then its length, then the tag.
  // For a message the length is the distance p moved, which avoids another call of Size(); the
  // emitted braces keep `end` local, so several fields can each declare it.
  Vars v = FieldVars(f);
  v["x"] = x;
  v["dot"] = pointer ? "->" : ".";
  switch (f.kind) {
    case Kind::kMessage:
      p.Print(v, R"({
  uint8_t* end = p;
  p = $x$$dot$XXX_WriteBackward(p);
  p = ::zelk::proto::WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}
)");
      break;
    case Kind::kBigInt:
      p.Print(v, "p = ::zelk::proto::WriteBigIntBackward($x$, p);\n");
      break;
    default:
      p.Print(v, "p = ::zelk::proto::WriteBytesBackward($x$.data(), $x$.size(), p);\n");
  }
  p.Print(v, "p = ::zelk::proto::WriteRawBackward($tag$, $taglen$, p);\n");
}

void EmitFieldWrite(Printer& p, const Field& f) {
  Vars v = FieldVars(f);
  if (f.repeated && f.packed) {
    // Elements are written last to first so that they read in their original order. The length can
    // be written only after them, once the distance from `end` is known.
    v["write"] = ScalarWrite(f, "*it");
    p.Print(v, R"(if (!$m$.empty()) {
  uint8_t* end = p;
  for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) $write$
  p = ::zelk::proto::WriteVarintBackward(static_cast<uint64_t>(end - p), p);
  p = ::zelk::proto::WriteRawBackward($tag$, $taglen$, p);
}
)");
    return;
  }
  if (f.repeated) {
    p.Print(v, "for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n");
    p.Indent();
    EmitPayloadWrite(p, f, "(*it)", false);
    p.Outdent();
    p.Print("}\n");
    return;
  }
  // Big integers are written without a zero test, just as EmitFieldSize counts them without one.
  if (f.kind == Kind::kMessage || f.kind == Kind::kBigInt) {
    if (f.nullable) {
      p.Print(v, "if ($m$) {\n");
      p.Indent();
      EmitPayloadWrite(p, f, f.member, true);
      p.Outdent();
      p.Print("}\n");
    } else {
      EmitPayloadWrite(p, f, f.member, false);
    }
    return;
  }
  v["cond"] = NotZero(f, f.member);
  p.Print(v, "if ($cond$) {\n");
  p.Indent();
  if (IsLengthDelimitedKind(f.kind)) {
    EmitPayloadWrite(p, f, f.member, false);
  } else {
    p.Print(ScalarWrite(f, f.member).c_str());
    p.Print("\n");
    p.Print(v, "p = ::zelk::proto::WriteRawBackward($tag$, $taglen$, p);\n");
  }
  p.Outdent();
  p.Print("}\n");
}

// The expression that turns a read varint `v` into the field's value.
std::string FromVarint(const Field& f) {
  // The 32-bit kinds keep the low half of the varint: an int32 of -1 arrives sign-extended to 64
  // one bits and is cut back to -1. Enums pass through int32_t, so a number without a name is
  // kept.
  switch (f.kind) {
    case Kind::kInt32:
      return "static_cast<int32_t>(v)";
    case Kind::kInt64:
      return "static_cast<int64_t>(v)";
    case Kind::kUint32:
      return "static_cast<uint32_t>(v)";
    case Kind::kSint32:
      return "::zelk::proto::UnZigZag32(v)";
    case Kind::kSint64:
      return "::zelk::proto::UnZigZag64(v)";
    case Kind::kBool:
      return "v != 0";
    case Kind::kEnum:
      return "static_cast<" + f.elem_type + ">(static_cast<int32_t>(v))";
    default:
      return "v";
  }
}

std::string FromFixed(const Field& f) {
  switch (f.kind) {
    case Kind::kFloat:
      return "std::bit_cast<float>(v)";
    case Kind::kDouble:
      return "std::bit_cast<double>(v)";
    case Kind::kSfixed32:
      return "static_cast<int32_t>(v)";
    case Kind::kSfixed64:
      return "static_cast<int64_t>(v)";
    default:
      return "v";
  }
}

// Reads one scalar value from reader `r` and hands it to `sink` ("X = $value$;").
void EmitScalarRead(Printer& p, const Field& f, const std::string& r, const std::string& sink) {
  // The first '@' in `sink` is replaced by the value expression, and a sink without one makes
  // replace throw. The emitted code declares `v`, so every caller must supply a block of its own.
  Vars v;
  v["r"] = r;
  if (IsVarintKind(f.kind)) {
    v["read"] =
        "uint64_t v;\nif (!" + r + ".ReadVarint(v)) return std::unexpected(" + r + ".Failure());";
    v["value"] = FromVarint(f);
  } else if (IsFixed32Kind(f.kind)) {
    v["read"] =
        "uint32_t v;\nif (!" + r + ".ReadFixed32(v)) return std::unexpected(" + r + ".Failure());";
    v["value"] = FromFixed(f);
  } else {
    v["read"] =
        "uint64_t v;\nif (!" + r + ".ReadFixed64(v)) return std::unexpected(" + r + ".Failure());";
    v["value"] = FromFixed(f);
  }
  p.Print(v, "$read$\n");
  std::string s = sink;
  const size_t at = s.find("@");
  s.replace(at, 1, v["value"]);
  p.Print(s.c_str());
  p.Print("\n");
}

// `accepted` is the condition that refuses the field: the generated code returns the error when it
// is true. It runs before the value is read, so bytes of another wire type are not taken for it.
void EmitWireCheck(Printer& p, const Field& f, const std::string& accepted) {
  Vars v = FieldVars(f);
  v["accepted"] = accepted;
  p.Print(
      v,
      "if ($accepted$) return std::unexpected(::zelk::proto::ErrWrongWireType(wire, \"$m$\"));\n");
}

void EmitFieldRead(Printer& p, const Field& f) {
  Vars v = FieldVars(f);
  // The braces give each case its own scope for `v`, `block` and `payload`; without them the cases
  // would redeclare these names.
  p.Print(v, "case $number$: {\n");
  p.Indent();
  // A packed field is also accepted as single elements with their own wire type. Both forms
  // append, so one field may arrive in several pieces and mix the two.
  if (f.repeated && f.packed) {
    v["single"] = std::to_string(f.wire_type);
    EmitWireCheck(p, f, "wire != " + v["single"] + " && wire != 2");
    p.Print(v, "if (wire == $single$) {\n");
    p.Indent();
    EmitScalarRead(p, f, "r", f.member + ".push_back(@);");
    p.Outdent();
    p.Print("} else {\n");
    p.Indent();
    p.Print(v, R"(::zelk::core::ByteView block;
if (!r.ReadLengthDelimited(block)) return std::unexpected(r.Failure());
)");
    // The last byte of a varint is the one below 0x80, so counting those counts the elements: 01
    // ac 02 holds two. The result is only a reservation, made while the vector is empty because
    // reserve takes a total capacity, not an addition.
    if (IsVarintKind(f.kind)) {
      p.Print(v, R"(if ($m$.empty()) {
  size_t count = 0;
  for (uint8_t b : block) count += b < 0x80 ? 1 : 0;
  if (count != 0) $m$.reserve(count);
}
)");
    } else {
      // The division rounds down: a 10-byte block of 4-byte elements reserves 2 and leaves the
      // last 2 bytes to the read loop.
      v["width"] = IsFixed32Kind(f.kind) ? "4" : "8";
      p.Print(v,
              "if ($m$.empty() && block.size() >= $width$) $m$.reserve(block.size() / $width$);\n");
    }
    // A second reader limited to the block keeps an element from running into the next field, and
    // its own failure is the one returned.
    p.Print("::zelk::proto::Reader elements(block);\nwhile (!elements.Done()) {\n");
    p.Indent();
    EmitScalarRead(p, f, "elements", f.member + ".push_back(@);");
    p.Outdent();
    p.Print("}\n");
    p.Outdent();
    p.Print("}\n");
  } else if (!IsLengthDelimitedKind(f.kind)) {
    // A plain assignment, so when the field occurs more than once the last value stays.
    EmitWireCheck(p, f, "wire != " + std::to_string(f.wire_type));
    EmitScalarRead(p, f, "r", f.member + " = @;");
  } else {
    EmitWireCheck(p, f, "wire != 2");
    p.Print(R"(::zelk::core::ByteView payload;
if (!r.ReadLengthDelimited(payload)) return std::unexpected(r.Failure());
)");
    switch (f.kind) {
      case Kind::kString:
        p.Print(v, f.repeated ? "$m$.emplace_back(::zelk::core::AsText(payload));\n"
                              : "$m$.assign(::zelk::core::AsText(payload));\n");
        break;
      case Kind::kBytes:
        p.Print(v, f.repeated ? "$m$.emplace_back(payload.begin(), payload.end());\n"
                              : "$m$.assign(payload.begin(), payload.end());\n");
        break;
      case Kind::kBigInt:
        // ReadBigInt fills a BigIntField, which can stay unset, but the vector holds plain values;
        // an unset element is stored as 0 to keep its place.
        if (f.repeated) {
          p.Print(v, R"(::zelk::proto::BigIntField element;
RETURN_IF_ERROR(::zelk::proto::ReadBigInt(payload, element));
$m$.push_back(element ? std::move(*element) : ::zelk::core::BigInt(0));
)");
        } else {
          p.Print(v, "RETURN_IF_ERROR(::zelk::proto::ReadBigInt(payload, $m$));\n");
        }
        break;
      case Kind::kMessage:
        if (f.repeated) {
          // The element is appended before it is decoded, so after an error the vector still holds
          // it with whatever was read.
          p.Print(v,
                  "RETURN_IF_ERROR($m$.emplace_back().XXX_UnmarshalNested(payload, depth + 1));\n");
        } else if (f.nullable) {
          p.Print(v, "RETURN_IF_ERROR($m$.Emplace().XXX_UnmarshalNested(payload, depth + 1));\n");
        } else {
          // Decodes into the existing member without clearing it, so a second occurrence merges:
          // scalars present in it are overwritten and repeated fields grow.
          p.Print(v, "RETURN_IF_ERROR($m$.XXX_UnmarshalNested(payload, depth + 1));\n");
        }
        break;
      default:
        break;
    }
  }
  p.Print("break;\n");
  p.Outdent();
  p.Print("}\n");
}

}  // namespace

// Adds up the same fields that EmitWriteBackward writes. The order has no effect on the sum.
void EmitSize(Printer& p, const MessageInfo& m) {
  p.Print("size_t $name$::Size() const {\n", "name", m.class_name);
  p.Indent();
  p.Print("size_t n = 0;\n");
  for (const Field& f : m.by_number) EmitFieldSize(p, f);
  p.Print("return n;\n");
  p.Outdent();
  p.Print("}\n\n");
}

// The generated function takes a pointer just past the space to fill and returns the first byte
// written, so the caller must provide at least Size() bytes below it.
void EmitWriteBackward(Printer& p, const MessageInfo& m) {
  p.Print("uint8_t* $name$::XXX_WriteBackward(uint8_t* p) const {\n", "name", m.class_name);
  p.Indent();
  // Highest field number first, so the finished bytes hold the fields in ascending order.
  for (auto it = m.by_number.rbegin(); it != m.by_number.rend(); ++it) EmitFieldWrite(p, *it);
  p.Print("return p;\n");
  p.Outdent();
  p.Print("}\n\n");
}

// The outermost message has depth 0, and the limit stops the recursion through embedded messages.
// The tag 138 splits into wire type 138 & 7 = 2 and field 138 >> 3 = 17, while a tag of 2 gives
// field 0 and is refused before the switch. Existing contents are not reset first.
void EmitUnmarshal(Printer& p, const MessageInfo& m) {
  p.Print(R"(::zelk::core::Status $name$::Unmarshal(::zelk::core::ByteView data) {
  return XXX_UnmarshalNested(data, 0);
}

::zelk::core::Status $name$::XXX_UnmarshalNested(::zelk::core::ByteView data, int depth) {
  if (depth > ::zelk::proto::kMaxNestingDepth) {
    return std::unexpected(::zelk::proto::ErrNestingTooDeep());
  }
  ::zelk::proto::Reader r(data);
  while (!r.Done()) {
    const uint8_t* start = r.Position();
    uint64_t tag;
    if (!r.ReadVarint(tag)) return std::unexpected(r.Failure());
    const auto wire = static_cast<uint32_t>(tag & 7);
    const auto field = static_cast<int32_t>(static_cast<uint32_t>(tag >> 3));
    if (wire == 4) return std::unexpected(::zelk::proto::ErrEndGroupForNonGroup("$name$"));
    if (field <= 0) return std::unexpected(::zelk::proto::ErrIllegalTag("$name$", field, wire));
    switch (field) {
)",
          "name", m.class_name);
  // Three levels match the nesting of the text just printed: function, loop and switch.
  p.Indent();
  p.Indent();
  p.Indent();
  for (const Field& f : m.by_number) EmitFieldRead(p, f);
  // `start` was taken before the tag was read, so SkipField receives the position of the whole
  // field and not just of its value.
  p.Print(R"(default:
  if (!r.SkipField(start)) return std::unexpected(r.Failure());
  break;
)");
  p.Outdent();
  p.Outdent();
  p.Outdent();
  p.Print(R"(    }
  }
  return {};
}

)");
  (void)m;
}

}  // namespace zelk::protogen
