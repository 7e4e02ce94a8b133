/*
 * Turns a protobuf field descriptor into the Field record that the emitters work from, and encodes
 * field tags in the forms that templates need. ClassifyField refuses unsupported fields first,
 * then picks the kind and element type, and last derives the member type, packing and wire type
 * from these, so its steps depend on their order. The kind predicates split the kinds into four
 * disjoint groups, one for each wire type in use. The tag helpers share one formula, the field
 * number shifted left by three with the wire type in the low bits.
 */
#include "platform/proto/gen/field_kind.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

using google::protobuf::FieldDescriptor;

// Field numbers of our options (zelk/options/options.proto). The plugin does not link the
// options' own code, so they arrive as unknown fields of FieldOptions.
constexpr int kNullableOption = 51001;
constexpr int kBigIntOption = 51002;

// The value of a bool option, or `fallback` when it is not set.
bool BoolOption(const FieldDescriptor* f, int number, bool fallback) {
  // The fallback lets a caller tell an unset option from one set to false. An entry with the right
  // number but another wire type is passed over.
  const auto& options = f->options();
  const auto& unknown = options.GetReflection()->GetUnknownFields(options);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& u = unknown.field(i);
    if (u.number() == number && u.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      return u.varint() != 0;
    }
  }
  return fallback;
}

}  // namespace

// On failure the record is only partly filled and must be dropped, with the reason in *error. On
// success each member of *out has been set, so the caller may pass an uninitialized Field.
bool ClassifyField(const FieldDescriptor* f, Field* out, std::string* error) {
  out->desc = f;
  out->repeated = f->is_repeated();
  out->nullable = false;
  out->by_value_sequence = false;
  out->packed = false;
  out->member = MemberName(f);
  out->number = static_cast<uint32_t>(f->number());
  // This has to come before the switch: protobuf describes a map as a repeated message of a
  // synthesized entry type, so it would otherwise be classified as an ordinary repeated message.
  if (f->is_map()) {
    *error = f->full_name() + ": map fields are not supported yet";
    return false;
  }
  // The real variant ignores the synthetic oneof that protobuf wraps around a proto3 optional
  // field, so such a field reaches the next check and gets the fitting message.
  if (f->real_containing_oneof() != nullptr) {
    *error = f->full_name() + ": oneof fields are not supported yet";
    return false;
  }
  // Singular message fields have presence in proto3 too, hence the exception for them. An optional
  // message field is therefore accepted and treated like a plain one.
  if (f->has_presence() && !f->is_repeated() && f->type() != FieldDescriptor::TYPE_MESSAGE) {
    *error = f->full_name() + ": optional scalar fields are not supported yet";
    return false;
  }
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      out->kind = Kind::kInt32;
      out->elem_type = "int32_t";
      break;
    case FieldDescriptor::TYPE_INT64:
      out->kind = Kind::kInt64;
      out->elem_type = "int64_t";
      break;
    case FieldDescriptor::TYPE_UINT32:
      out->kind = Kind::kUint32;
      out->elem_type = "uint32_t";
      break;
    case FieldDescriptor::TYPE_UINT64:
      out->kind = Kind::kUint64;
      out->elem_type = "uint64_t";
      break;
    case FieldDescriptor::TYPE_SINT32:
      out->kind = Kind::kSint32;
      out->elem_type = "int32_t";
      break;
    case FieldDescriptor::TYPE_SINT64:
      out->kind = Kind::kSint64;
      out->elem_type = "int64_t";
      break;
    case FieldDescriptor::TYPE_BOOL:
      out->kind = Kind::kBool;
      out->elem_type = "bool";
      break;
    case FieldDescriptor::TYPE_FIXED32:
      out->kind = Kind::kFixed32;
      out->elem_type = "uint32_t";
      break;
    case FieldDescriptor::TYPE_FIXED64:
      out->kind = Kind::kFixed64;
      out->elem_type = "uint64_t";
      break;
    case FieldDescriptor::TYPE_SFIXED32:
      out->kind = Kind::kSfixed32;
      out->elem_type = "int32_t";
      break;
    case FieldDescriptor::TYPE_SFIXED64:
      out->kind = Kind::kSfixed64;
      out->elem_type = "int64_t";
      break;
    case FieldDescriptor::TYPE_FLOAT:
      out->kind = Kind::kFloat;
      out->elem_type = "float";
      break;
    case FieldDescriptor::TYPE_DOUBLE:
      out->kind = Kind::kDouble;
      out->elem_type = "double";
      break;
    case FieldDescriptor::TYPE_ENUM:
      out->kind = Kind::kEnum;
      out->elem_type = QualifiedEnumName(f->enum_type());
      break;
    case FieldDescriptor::TYPE_STRING:
      // A big integer is a plain string in the schema. Only the option tells it apart, and from
      // here on it has its own kind.
      if (BoolOption(f, kBigIntOption, false)) {
        out->kind = Kind::kBigInt;
        out->elem_type = "::zelk::core::BigInt";
      } else {
        out->kind = Kind::kString;
        out->elem_type = "std::string";
      }
      break;
    case FieldDescriptor::TYPE_BYTES:
      out->kind = Kind::kBytes;
      out->elem_type = "::zelk::core::Bytes";
      break;
    case FieldDescriptor::TYPE_MESSAGE:
      out->kind = Kind::kMessage;
      out->elem_type = QualifiedClassName(f->message_type());
      // The option counts as true when unset. A singular message is thus nullable unless the
      // option is false, which embeds it by value. For a repeated message, false sets
      // by_value_sequence instead, so the two flags are never both true.
      out->nullable = !out->repeated && BoolOption(f, kNullableOption, true);
      out->by_value_sequence = out->repeated && !BoolOption(f, kNullableOption, true);
      break;
    case FieldDescriptor::TYPE_GROUP:
      *error = f->full_name() + ": groups are not supported";
      return false;
  }
  // Big integers are tested ahead of the general repeated case because their list has its own type
  // instead of a std::vector.
  if (out->repeated && out->kind == Kind::kBigInt) {
    out->cpp_type = "::zelk::proto::BigIntList";
  } else if (out->repeated) {
    out->cpp_type = "std::vector<" + out->elem_type + ">";
    // Packing follows from the kind alone and the schema's packed option is not read: a repeated
    // int32 is packed, a repeated string is not.
    out->packed = !IsLengthDelimitedKind(out->kind);
  } else if (out->kind == Kind::kBigInt) {
    out->cpp_type = "::zelk::proto::BigIntField";
  } else if (out->nullable) {
    out->cpp_type = "::zelk::proto::Nullable<" + out->elem_type + ">";
  } else {
    out->cpp_type = out->elem_type;
  }
  // This is the wire type of a single value. For a packed field it stays that of the element, and
  // FieldVars substitutes 2 for the block.
  if (IsVarintKind(out->kind)) {
    out->wire_type = 0;
  } else if (IsFixed32Kind(out->kind)) {
    out->wire_type = 5;
  } else if (IsFixed64Kind(out->kind)) {
    out->wire_type = 1;
  } else {
    out->wire_type = 2;
  }
  return true;
}

std::string TagBytes(uint32_t number, uint32_t wire_type) {
  // For field 17 with wire type 2 the tag is 17 * 8 + 2 = 138, or 0x8a. It is at least 0x80, so
  // the loop writes 0x8a and shifts down to 1, which is written last, giving the bytes 8a 01.
  uint64_t tag = static_cast<uint64_t>(number) << 3 | wire_type;
  std::string out;
  while (tag >= 0x80) {
    // The cast keeps the low eight bits. The top one is forced on to say that more bytes follow,
    // so the higher bits lost here are written by later rounds.
    out += static_cast<char>(tag | 0x80);
    tag >>= 7;
  }
  out += static_cast<char>(tag);
  return out;
}

std::string TagLiteral(uint32_t number, uint32_t wire_type) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : TagBytes(number, wire_type)) {
    // Where char is signed, a byte such as 0x8a is negative, and shifting it would give a negative
    // index into kHex.
    const auto u = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out + "\"";
}

// The same number as TagBytes encodes, but in decimal: field 17 with wire type 2 gives 138.
std::string TagKey(uint32_t number, uint32_t wire_type) {
  return std::to_string(static_cast<uint64_t>(number) << 3 | wire_type);
}

std::string KindName(Kind kind) {
  // The switch has no default, so a compiler that checks enum switches can point out a newly added
  // kind. The return after it covers values outside the enum.
  switch (kind) {
    case Kind::kInt32:
      return "Int32";
    case Kind::kInt64:
      return "Int64";
    case Kind::kUint32:
      return "Uint32";
    case Kind::kUint64:
      return "Uint64";
    case Kind::kSint32:
      return "Sint32";
    case Kind::kSint64:
      return "Sint64";
    case Kind::kBool:
      return "Bool";
    case Kind::kEnum:
      return "Enum";
    case Kind::kFixed32:
      return "Fixed32";
    case Kind::kFixed64:
      return "Fixed64";
    case Kind::kSfixed32:
      return "Sfixed32";
    case Kind::kSfixed64:
      return "Sfixed64";
    case Kind::kFloat:
      return "Float";
    case Kind::kDouble:
      return "Double";
    case Kind::kString:
      return "String";
    case Kind::kBytes:
      return "Bytes";
    case Kind::kBigInt:
      return "BigInt";
    case Kind::kMessage:
      return "Message";
  }
  return "";
}

std::string TableTypeName(Kind kind) { return "k" + KindName(kind); }

std::string TableShapeName(const Field& f) {
  // A by-value sequence also has repeated set, so it must be tested first or it would be reported
  // as kRepeated.
  if (f.by_value_sequence) return "kRepeatedByValue";
  if (f.repeated) return "kRepeated";
  if (f.nullable) return "kNullable";
  return "kSingular";
}

bool IsVarintKind(Kind kind) {
  switch (kind) {
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kSint32:
    case Kind::kSint64:
    case Kind::kBool:
    case Kind::kEnum:
      return true;
    default:
      return false;
  }
}

bool IsFixed32Kind(Kind kind) {
  return kind == Kind::kFixed32 || kind == Kind::kSfixed32 || kind == Kind::kFloat;
}

bool IsFixed64Kind(Kind kind) {
  return kind == Kind::kFixed64 || kind == Kind::kSfixed64 || kind == Kind::kDouble;
}

// ClassifyField packs a repeated field exactly when its kind is not in this group, so a new kind
// that carries its own length must be added here.
bool IsLengthDelimitedKind(Kind kind) {
  return kind == Kind::kString || kind == Kind::kBytes || kind == Kind::kBigInt ||
         kind == Kind::kMessage;
}

}  // namespace zelk::protogen
