// The template variables of a field (see emitters.h).
#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {

Vars FieldVars(const MessageInfo& m, const Field& f) {
  // A packed field is written as one block of wire type 2, whatever its elements use. For a
  // repeated int32 with number 4, key is 4 * 8 + 2 = 34, while element_key is 4 * 8 + 0 = 32.
  const uint32_t written_wire = f.packed ? 2 : f.wire_type;
  Vars v{{"class", m.class_name},
         {"member", f.member},
         {"getter", GetterName(f.desc)},
         {"name", f.desc->name()},
         {"json_name", f.desc->json_name()},
         {"number", std::to_string(f.number)},
         {"kind", KindName(f.kind)},
         {"type", TableTypeName(f.kind)},
         {"shape", TableShapeName(f)},
         {"elem", f.elem_type},
         {"cpp_type", f.cpp_type},
         {"tag", TagLiteral(f.number, written_wire)},
         {"tag_size", std::to_string(TagBytes(f.number, written_wire).size())},
         {"key", TagKey(f.number, written_wire)},
         {"element_key", TagKey(f.number, f.wire_type)},
         {"enum_table", "nullptr"},
         {"ops", "nullptr"}};
  // A repeated enum needs both pointers, while a repeated number keeps nullptr in each.
  if (f.kind == Kind::kEnum) {
    v["enum_table"] = "&" + QualifiedEnumTableName(f.desc->enum_type());
    if (f.repeated) v["ops"] = "&::zelk::proto::kSequenceOps<" + f.elem_type + ">";
  }
  if (f.kind == Kind::kMessage) {
    // Repeated is tested first, so both kinds of message sequence share kSequenceOps and only
    // $shape$ tells them apart.
    v["ops"] = f.repeated   ? "&::zelk::proto::kSequenceOps<" + f.elem_type + ">"
               : f.nullable ? "&::zelk::proto::kNullableOps<" + f.elem_type + ">"
                            : "&::zelk::proto::kEmbeddedOps<" + f.elem_type + ">";
  }
  return v;
}

}  // namespace zelk::protogen
