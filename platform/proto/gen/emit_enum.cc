// Open enums: the header's declaration, the table of named values and the name functions.
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

using google::protobuf::EnumDescriptor;

// "1, 0": the indices of the enclosing messages from the outermost, then the enum's own.
std::string EnumIndexPath(const EnumDescriptor* e) {
  // The walk goes from the inside out, so each parent index is put in front. An enum with index 2
  // in message 0 of message 3 grows from "2" to "0, 2" to "3, 0, 2".
  std::string path = std::to_string(e->index());
  for (const google::protobuf::Descriptor* d = e->containing_type(); d != nullptr;
       d = d->containing_type()) {
    path = std::to_string(d->index()) + ", " + path;
  }
  return path;
}

Vars EnumVars(const EnumDescriptor* e) {
  return {{"enum", EnumName(e)},
          {"descriptor_fn", EnumDescriptorFunctionName(e)},
          {"index_path", EnumIndexPath(e)},
          {"blob", DescriptorBlobName(e->file())},
          {"values", EnumValuesName(e)},
          {"table", EnumTableName(e)},
          {"name_fn", EnumNameFunctionName(e)},
          {"value_fn", EnumValueFunctionName(e)}};
}

// The number is printed in decimal with its sign, so a negative value is valid both as an
// enumerator and as a table entry.
Vars ValueVars(const google::protobuf::EnumValueDescriptor* v) {
  return {{"value", v->name()}, {"number", std::to_string(v->number())}};
}

void EmitEnumerator(Printer& p, const google::protobuf::EnumValueDescriptor* v) {
  p.Print(ValueVars(v), R"($value$ = $number$,
)");
}

void EmitValueName(Printer& p, const google::protobuf::EnumValueDescriptor* v) {
  p.Print(ValueVars(v), R"({$number$, "$value$"},
)");
}

}  // namespace

void EmitEnumDeclaration(Printer& p, const EnumDescriptor* e) {
  const Vars v = EnumVars(e);
  // The fixed int32_t underlying type is what keeps the enum open: a cast from any int32_t is well
  // defined, even when no enumerator has that number.
  p.Print(v, R"(// Open enum: values that the schema does not name are kept as they are.
enum class $enum$ : int32_t {
)");
  p.Indent();
  // Aliases need no special care here, since C++ lets two enumerators share one number.
  for (int i = 0; i < e->value_count(); ++i) EmitEnumerator(p, e->value(i));
  p.Outdent();
  p.Print(v, R"(};
// The schema name of a value, or an empty text for a value the schema does not name.
std::string_view $name_fn$($enum$ v);
// The value of a schema name.
std::optional<$enum$> $value_fn$(std::string_view name);
// The compressed file descriptor and the enum's index path in it.
::zelk::proto::DescriptorRef $descriptor_fn$();
// The named values, for the field tables of messages.
extern const ::zelk::proto::EnumTable $table$;

)");
}

void EmitEnumDefinitions(Printer& p, const EnumDescriptor* e) {
  const Vars v = EnumVars(e);
  p.Print(v, R"(namespace {

constexpr ::zelk::proto::EnumValueName $values$[] = {
)");
  p.Indent();
  p.Indent();
  // Rows follow schema order and aliases are not filtered out, so a shared number has one row for
  // each of its names.
  for (int i = 0; i < e->value_count(); ++i) EmitValueName(p, e->value(i));
  p.Outdent();
  p.Outdent();
  // The array of names stays private to the generated source, but the table is defined outside the
  // unnamed namespace because message code refers to it. A const at namespace scope has internal
  // linkage by default; the extern declaration from EmitEnumDeclaration must come first to make it
  // visible elsewhere. The blob is measured with sizeof, so it must be an array whose length is
  // known at that point, not a pointer.
  p.Print(v, R"(};

}  // namespace

const ::zelk::proto::EnumTable $table$ = {$values$};

std::string_view $name_fn$($enum$ v) {
  return ::zelk::proto::EnumName($table$, static_cast<int32_t>(v));
}

std::optional<$enum$> $value_fn$(std::string_view name) {
  const std::optional<int32_t> n = ::zelk::proto::EnumNumber($table$, name);
  if (!n) return std::nullopt;
  return static_cast<$enum$>(*n);
}

::zelk::proto::DescriptorRef $descriptor_fn$() {
  return {::zelk::core::ByteView($blob$, sizeof $blob$), {$index_path$}};
}

)");
}

}  // namespace zelk::protogen
