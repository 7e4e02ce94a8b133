// The field table of a message (platform/proto/field_table.h) and its accessor XXX_Table(),
// through which the runtime writes the text and JSON forms, reads JSON and finds fields by name.
#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

Vars TableVars(const MessageInfo& m) {
  return {{"class", m.class_name},
          {"fields", FieldTableName(m.desc)},
          {"names", FieldNamesName(m.desc)},
          {"table", MessageTableName(m.desc)},
          {"decoder_name", DecoderErrorName(m.desc)}};
}

// The member name is used twice, as the quoted text and as the operand of offsetof, so the row
// stays tied to the real C++ member. FieldVars puts nullptr in the last two columns when the kind
// needs no enum table or ops.
void EmitFieldInfo(Printer& p, const MessageInfo& m, const Field& f) {
  p.Print(FieldVars(m, f), R"({$number$, "$member$", offsetof($class$, $member$),
 ::zelk::proto::FieldType::$type$, ::zelk::proto::FieldShape::$shape$, $enum_table$, $ops$},
)");
}

void EmitFieldNames(Printer& p, const MessageInfo& m, const Field& f) {
  p.Print(FieldVars(m, f), R"({"$name$", "$json_name$"},
)");
}

}  // namespace

void EmitMessageTable(Printer& p, const MessageInfo& m) {
  const Vars v = TableVars(m);
  p.Print(R"(namespace {

)");
  // A message without fields takes its own branch because C++ does not allow an array of zero
  // elements. Empty braces stand in for both arrays.
  if (m.fields.empty()) {
    p.Print(v, R"(constexpr ::zelk::proto::MessageTable $table$ = {
    $class$::kFullName, "$decoder_name$", {}, {}};
)");
  } else {
    p.Print(v, R"(constexpr ::zelk::proto::FieldInfo $fields$[] = {
)");
    p.Indent();
    p.Indent();
    for (const Field& f : m.fields) EmitFieldInfo(p, m, f);
    p.Outdent();
    p.Outdent();
    p.Print(v, R"(};

constexpr ::zelk::proto::Message::FieldNames $names$[] = {
)");
    p.Indent();
    p.Indent();
    // This walks m.fields in the same order as the loop above, so row i of both arrays describes
    // the same field.
    for (const Field& f : m.fields) EmitFieldNames(p, m, f);
    p.Outdent();
    p.Outdent();
    p.Print(v, R"(};

constexpr ::zelk::proto::MessageTable $table$ = {
    $class$::kFullName, "$decoder_name$", $fields$, $names$};
)");
  }
  // The accessor is a class member, so the unnamed namespace that hides the tables must close
  // before it.
  p.Print(v, R"(
}  // namespace

const ::zelk::proto::MessageTable& $class$::XXX_Table() const { return $table$; }

)");
}

}  // namespace zelk::protogen
