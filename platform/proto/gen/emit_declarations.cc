// The header side: enums, message classes and the file's functions.
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {

// The fixed underlying type makes every int32_t a valid value of the enum, so the decoder can cast
// an unnamed number to it without undefined behavior.
void EmitEnumDeclaration(Printer& p, const google::protobuf::EnumDescriptor* e) {
  p.Print("// Open enum: values that the schema does not name are kept as they are.\n");
  p.Print("enum class $name$ : int32_t {\n", "name", EnumName(e));
  p.Indent();
  for (int i = 0; i < e->value_count(); ++i) {
    // Numbers are always written out, since schema values may be negative, have gaps or share a
    // number; C++ allows two enumerators with the same value.
    p.Print("$value$ = $number$,\n", "value", e->value(i)->name(), "number",
            std::to_string(e->value(i)->number()));
  }
  p.Outdent();
  p.Print(R"(};
// The schema name of a value, or an empty text for a value the schema does not name.
std::string_view $name$_Name($name$ v);
// The value of a schema name.
std::optional<$name$> $name$_Value(std::string_view name);
// The compressed file descriptor and the enum's index path in it.
::zelk::proto::DescriptorRef $name$_EnumDescriptor();

)",
          "name", EnumName(e));
}

// Lets a class refer to a message that is declared further down, as messages that contain each
// other through nullable fields require.
void EmitForwardDeclaration(Printer& p, const MessageInfo& m) {
  p.Print("class $name$;\n", "name", m.class_name);
}

namespace {

void EmitMember(Printer& p, const Field& f) {
  std::string init;
  // Only scalars need an initializer; vectors, strings, messages and big integers start empty or
  // zero through their constructors, and `init` stays empty for them.
  if (!f.repeated && f.kind != Kind::kMessage && f.kind != Kind::kBigInt &&
      f.kind != Kind::kString && f.kind != Kind::kBytes) {
    // An enum class does not convert from 0, so it gets empty braces; 0 suits the integer and
    // floating-point kinds alike.
    init = f.kind == Kind::kBool ? " = false" : f.kind == Kind::kEnum ? " = {}" : " = 0";
  }
  p.Print("$type$ $member$$init$;\n", "type", f.cpp_type, "member", f.member, "init", init);
}

void EmitGetter(Printer& p, const Field& f) {
  if (f.kind == Kind::kBigInt) return;  // big integers have no getter
  // Has to come before the reference case, so that callers get a plain pointer to test instead of
  // the Nullable wrapper.
  if (f.nullable) {
    p.Print("// nullptr when absent.\n");
    p.Print("const $elem$* Get$member$() const { return $member$.get(); }\n", "elem", f.elem_type,
            "member", f.member);
    return;
  }
  // Big integers have already returned above, so the test need not exclude them. A single int32 is
  // copied out, while a repeated one is a vector and is returned by reference, valid only as long
  // as the message.
  const bool by_value =
      !f.repeated && f.kind != Kind::kMessage && f.kind != Kind::kString && f.kind != Kind::kBytes;
  p.Print(by_value ? "$type$ Get$member$() const { return $member$; }\n"
                   : "const $type$& Get$member$() const { return $member$; }\n",
          "type", f.cpp_type, "member", f.member);
}

// Field by field, so that comparing two messages of one type never goes through the base's
// comparison of encodings.
void EmitEquality(Printer& p, const MessageInfo& m) {
  // Without fields the general form below would emit a return with no expression, which does not
  // compile in a function returning bool.
  if (m.fields.empty()) {
    p.Print("\nfriend bool operator==(const $name$&, const $name$&) { return true; }\n", "name",
            m.class_name);
    return;
  }
  p.Print("\nfriend bool operator==(const $name$& a, const $name$& b) {\n  return ", "name",
          m.class_name);
  // Builds one expression: fields A and B give "a.A == b.A && a.B == b.B", which stops at the
  // first difference. The operator goes in front of every term but the first, so none is left over
  // at the end. NaN in a float field makes the messages unequal.
  for (size_t i = 0; i < m.fields.size(); ++i) {
    p.Print(i == 0 ? "a.$member$ == b.$member$" : " &&\n         a.$member$ == b.$member$",
            "member", m.fields[i].member);
  }
  p.Print(";\n}\n");
}

}  // namespace

void EmitClassDeclaration(Printer& p, const MessageInfo& m) {
  p.Print(R"(class $name$ final : public ::zelk::proto::Message {
 public:
)",
          "name", m.class_name);
  p.Indent();
  // A declared destructor takes away the implicit moves, and a declared constructor the implicit
  // default one, so they are all requested again here. The destructor is only declared and needs a
  // definition at a point where the later type is complete.
  if (m.holds_later_type) {
    p.Print(R"($name$() = default;
$name$(const $name$&) = default;
$name$($name$&&) = default;
$name$& operator=(const $name$&) = default;
$name$& operator=($name$&&) = default;
~$name$() override;

)",
            "name", m.class_name);
  }
  // Members are printed in declaration order, which is also the order of the comparison in
  // EmitEquality.
  for (const Field& f : m.fields) EmitMember(p, f);
  p.Print(R"(
static constexpr std::string_view kFullName = "$full_name$";

std::string_view FullName() const override { return kFullName; }
void Reset() override;
std::string String() const override;
::zelk::proto::DescriptorRef Descriptor() const override;
size_t Size() const override;
[[nodiscard]] ::zelk::core::Status Unmarshal(::zelk::core::ByteView data) override;
// Unmarshal of a message held `depth` levels inside the outermost one being decoded.
[[nodiscard]] ::zelk::core::Status XXX_UnmarshalNested(::zelk::core::ByteView data, int depth);
::zelk::proto::Json ToJson(
    ::zelk::proto::JsonStyle style = ::zelk::proto::JsonStyle::kPlain) const override;
[[nodiscard]] ::zelk::core::Status FromJson(const ::zelk::proto::Json& j) override;
const std::string* XXX_TextField(std::string_view name) const override;
const ::zelk::core::Bytes* XXX_BytesField(std::string_view name) const override;
std::span<const ::zelk::proto::Message::FieldNames> XXX_FieldNames() const override;
std::unique_ptr<::zelk::proto::Message> New() const override;
uint8_t* XXX_WriteBackward(uint8_t* p) const override;

)",
          "name", m.class_name, "full_name", m.desc->full_name());
  // The getters come after the members, but the order is free: bodies inside a class see all of
  // its members.
  for (const Field& f : m.fields) EmitGetter(p, f);
  EmitEquality(p, m);
  p.Outdent();
  p.Print("};\n\n");
}

// The schema file's name appears only in the generated comments. The two function names come from
// helpers that derive them from the file, and definitions must use the same helpers to match. The
// descriptor is returned as a view, so the caller does not own its bytes.
void EmitFileFunctionsDeclaration(Printer& p, const google::protobuf::FileDescriptor* file) {
  p.Print(R"(// Registers the enums of "$file$", then its message types, each in schema order,
// then the file with its descriptor. Repeated calls change nothing.
::zelk::core::Status $register$();
// The gzip-compressed serialized file descriptor of "$file$".
::zelk::core::ByteView $descriptor$();
)",
          "file", file->name(), "register", RegisterFunctionName(file), "descriptor",
          DescriptorFunctionName(file));
}

}  // namespace zelk::protogen
