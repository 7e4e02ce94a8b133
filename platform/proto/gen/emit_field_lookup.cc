// Lookup of a message's text and bytes fields by schema name, for rules that read one named
// field of any message (the signer of a transaction, an id it carries) without knowing its type,
// and the table of its field names.
#include <string>

#include "platform/proto/gen/emitters.h"

namespace zelk::protogen {

void EmitFieldLookup(Printer& p, const MessageInfo& m) {
  for (const bool text : {true, false}) {
    p.Print(
        text ? "const std::string* $name$::XXX_TextField(std::string_view name) const {\n"
             : "const ::zelk::core::Bytes* $name$::XXX_BytesField(std::string_view name) const {\n",
        "name", m.class_name);
    p.Indent();
    bool any = false;
    for (const Field& f : m.fields) {
      if (f.repeated || f.kind != (text ? Kind::kString : Kind::kBytes)) continue;
      p.Print("if (name == \"$key$\") return &$m$;\n", "key", f.desc->name(), "m", f.member);
      any = true;
    }
    if (!any) p.Print("(void)name;\n");
    p.Print("return nullptr;\n");
    p.Outdent();
    p.Print("}\n\n");
  }
  p.Print("std::span<const ::zelk::proto::Message::FieldNames> $name$::XXX_FieldNames() const {\n",
          "name", m.class_name);
  p.Indent();
  if (m.fields.empty()) {
    p.Print("return {};\n");
  } else {
    p.Print("static constexpr ::zelk::proto::Message::FieldNames kNames[] = {\n");
    p.Indent();
    for (const Field& f : m.fields) {
      p.Print("{\"$key$\", \"$camel$\"},\n", "key", f.desc->name(), "camel", f.desc->json_name());
    }
    p.Outdent();
    p.Print("};\n");
    p.Print("return kNames;\n");
  }
  p.Outdent();
  p.Print("}\n\n");
}

}  // namespace zelk::protogen
